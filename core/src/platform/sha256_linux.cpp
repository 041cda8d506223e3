/*
 * Implements SHA-256 on OpenSSL's EVP interface. create allocates and starts a context owned by
 * Impl, update feeds bytes into that context, and finish writes the 32-byte digest. The context is
 * freed when the Sha256 is destroyed. Error messages include the text of OpenSSL's first queued
 * error when there is one.
 */
#include <openssl/err.h>
#include <openssl/evp.h>

#include <utility>

#include "platform/sha256.hpp"

namespace nurv::platform {

namespace {

std::string openssl_error(const char* what) {
  const unsigned long code = ERR_get_error();
  // When OpenSSL has queued no error, the message is only the description.
  if (code == 0) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

}  // namespace

struct Sha256::Impl {
  EVP_MD_CTX* context = nullptr;
  ~Impl() {
    if (context) EVP_MD_CTX_free(context);
  }
};

Sha256::Sha256(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

std::expected<Sha256, std::string> Sha256::create() {
  auto impl = std::make_unique<Impl>();
  impl->context = EVP_MD_CTX_new();
  if (!impl->context) return std::unexpected(openssl_error("cannot create a SHA-256 context"));
  if (EVP_DigestInit_ex(impl->context, EVP_sha256(), nullptr) != 1) {
    return std::unexpected(openssl_error("cannot start SHA-256"));
  }
  return Sha256(std::move(impl));
}

std::expected<void, std::string> Sha256::update(std::span<const char> data) {
  if (EVP_DigestUpdate(impl_->context, data.data(), data.size()) != 1) {
    return std::unexpected(openssl_error("SHA-256 failed"));
  }
  return {};
}

std::expected<Sha256Digest, std::string> Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  // The length check makes sure all 32 bytes of the digest were written.
  if (EVP_DigestFinal_ex(impl_->context, digest.data(), &length) != 1 || length != digest.size()) {
    return std::unexpected(openssl_error("SHA-256 failed"));
  }
  return digest;
}

}  // namespace nurv::platform
