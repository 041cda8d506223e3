#pragma once
// Random bytes from the system's generator, and the per-launch token made from them.

#include <cstdint>
#include <span>
#include <string>

namespace nurv::platform {

// Fills the buffer from the system generator. Never fails: when the system generator fails,
// the fallback generator fills the whole buffer.
void fill_random(std::span<std::uint8_t> buffer);

// 32 random bytes as 64 lowercase hexadecimal characters.
std::string random_token_hex();

// The fallback: xorshift64 (shifts 13, 7, 17) seeded with the wall-clock time in nanoseconds
// since the Unix epoch (0 before it) exclusive-or the process id; each byte is the low 8 bits
// of the state after one step.
void fill_random_fallback(std::span<std::uint8_t> buffer);
std::uint64_t xorshift64_step(std::uint64_t state);
void fill_xorshift64(std::span<std::uint8_t> buffer, std::uint64_t seed);

// Bytes as lowercase hexadecimal, high half first.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace nurv::platform
