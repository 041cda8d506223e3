#pragma once
// Incremental SHA-256 from the system's cryptography library.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace nurv::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  static std::expected<Sha256, std::string> create();

  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  std::expected<void, std::string> update(std::span<const char> data);
  // Ends the hash; the object is not used afterwards.
  std::expected<Sha256Digest, std::string> finish();

  struct Impl;

 private:
  explicit Sha256(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Two lowercase hexadecimal characters per byte.
std::string to_hex(const Sha256Digest& digest);

}  // namespace nurv::platform
