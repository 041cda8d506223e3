// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <utility>

#include <fmt/format.h>

#include "platform/sha256.hpp"

#ifndef NT_SUCCESS
// Both success and informational statuses are non-negative, and both count as success.
#define NT_SUCCESS(status) (((NTSTATUS)(status)) >= 0)
#endif

namespace nurv::platform {

namespace {

std::string bcrypt_error(const char* what, NTSTATUS status) {
  // The status is shown as eight hex digits.
  return fmt::format("{} (NTSTATUS 0x{:08x})", what, static_cast<unsigned long>(status));
}

}  // namespace

struct Sha256::Impl {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The hash is destroyed before the provider it was created from.
  ~Impl() {
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

std::expected<Sha256, std::string> Sha256::create() {
  auto impl = std::make_unique<Impl>();
  NTSTATUS status =
      BCryptOpenAlgorithmProvider(&impl->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!NT_SUCCESS(status)) return std::unexpected(bcrypt_error("cannot open SHA-256", status));
  // With a null object buffer the system allocates the hash object itself.
  status = BCryptCreateHash(impl->algorithm, &impl->hash, nullptr, 0, nullptr, 0, 0);
  if (!NT_SUCCESS(status)) return std::unexpected(bcrypt_error("cannot start SHA-256", status));
  return Sha256(std::move(impl));
}

std::expected<void, std::string> Sha256::update(std::span<const char> data) {
  const char* bytes = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    // BCryptHashData takes a ULONG length, so data goes in pieces of at most 0x40000000 bytes; for
    // example, 0x90000000 bytes go as two full pieces and one of 0x10000000.
    const ULONG piece = static_cast<ULONG>(left > 0x40000000u ? 0x40000000u : left);
    const NTSTATUS status =
        BCryptHashData(impl_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes)), piece, 0);
    if (!NT_SUCCESS(status)) return std::unexpected(bcrypt_error("SHA-256 failed", status));
    bytes += piece;
    left -= piece;
  }
  return {};
}

std::expected<Sha256Digest, std::string> Sha256::finish() {
  Sha256Digest digest{};
  const NTSTATUS status =
      BCryptFinishHash(impl_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  if (!NT_SUCCESS(status)) return std::unexpected(bcrypt_error("SHA-256 failed", status));
  return digest;
}

}  // namespace nurv::platform
