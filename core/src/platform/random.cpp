/*
 * Holds the parts of the random helpers that do not depend on the platform. These are a xorshift64
 * fallback seeded from the clock and the process id, lowercase hex encoding, and the 64-character
 * token made from 32 bytes that the platform's fill_random supplies.
 */
#include "platform/random.hpp"

#include <array>
#include <chrono>

#include "platform/process_id.hpp"

namespace nurv::platform {

std::uint64_t xorshift64_step(std::uint64_t state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

void fill_xorshift64(std::span<std::uint8_t> buffer, std::uint64_t seed) {
  std::uint64_t state = seed;
  for (auto& byte : buffer) {
    state = xorshift64_step(state);
    // Each byte is the low 8 bits of the state after one step.
    byte = static_cast<std::uint8_t>(state & 0xFF);
  }
}

void fill_random_fallback(std::span<std::uint8_t> buffer) {
  using namespace std::chrono;
  const auto nanos = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  // A clock reading before the epoch counts as 0 rather than wrapping.
  const std::uint64_t clock = nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
  fill_xorshift64(buffer, clock ^ std::uint64_t{current_process_id()});
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

std::string random_token_hex() {
  std::array<std::uint8_t, 32> bytes{};
  fill_random(bytes);
  return hex_lower(bytes);
}

}  // namespace nurv::platform
