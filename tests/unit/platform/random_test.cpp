/*
 * Tests random_token_hex, which gives 64 lowercase hex characters, and hex_lower, which writes
 * each byte high nibble first. It also covers the xorshift64 step and the filler built on it, the
 * fallback filler, and fill_random on a large buffer.
 */
#include <array>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/random.hpp"

namespace nurv::platform {
namespace {

// A full match, so uppercase letters or extra characters fail.
bool is_token(const std::string& token) {
  return std::regex_match(token, std::regex("[0-9a-f]{64}"));
}

TEST(Random, TokensAre64LowercaseHexCharactersAndDiffer) {
  std::set<std::string> tokens;
  for (int i = 0; i < 20; ++i) {
    const std::string token = random_token_hex();
    EXPECT_TRUE(is_token(token)) << token;
    tokens.insert(token);
  }
  // All 20 tokens must be distinct.
  EXPECT_EQ(tokens.size(), 20u);
}

TEST(Random, HexIsHighHalfFirstInByteOrder) {
  const std::array<std::uint8_t, 4> bytes{0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_lower(bytes), "000fa5ff");
}

TEST(Random, XorshiftMatchesThePublishedGenerator) {
  // Marsaglia's xorshift64 with shifts 13, 7, 17 from state 1.
  EXPECT_EQ(xorshift64_step(1), 1082269761u);
  EXPECT_EQ(xorshift64_step(1082269761u), 1152992998833853505u);
  std::array<std::uint8_t, 2> bytes{};
  fill_xorshift64(bytes, 1);
  // Each byte is the low byte of one successive state.
  EXPECT_EQ(bytes[0], 1082269761u & 0xFF);
  EXPECT_EQ(bytes[1], 1152992998833853505u & 0xFF);
}

TEST(Random, FallbackTokensAreHexAndDifferOverTime) {
  std::array<std::uint8_t, 32> first{}, second{};
  fill_random_fallback(first);
  // The pause makes the two fills run at different times; the test expects them to differ.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  fill_random_fallback(second);
  EXPECT_TRUE(is_token(hex_lower(first)));
  EXPECT_TRUE(is_token(hex_lower(second)));
  EXPECT_NE(first, second);
}

TEST(Random, FillsLargeBuffers) {
  std::vector<std::uint8_t> buffer(100'000, 0);
  fill_random(buffer);
  // 100000 random bytes hold about 390 zeros (100000 / 256); the bounds of 1 to 1999 reject a
  // buffer left unfilled or filled poorly.
  EXPECT_GT(std::count(buffer.begin(), buffer.end(), 0), 0);
  EXPECT_LT(std::count(buffer.begin(), buffer.end(), 0), 2000);
}

}  // namespace
}  // namespace nurv::platform
