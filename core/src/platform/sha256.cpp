/*
 * Writes each byte as two hex digits, high half first: 0xa5 becomes "a5", so 32 bytes give 64
 * characters.
 */
#include "platform/sha256.hpp"

namespace nurv::platform {

std::string to_hex(const Sha256Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

}  // namespace nurv::platform
