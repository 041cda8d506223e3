#include "backoff/backoff.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace nurv {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(BackoffTest, DelaysForRestartNumbers) {
  struct Case {
    std::uint32_t restart;
    std::uint64_t base, ceiling, expected;
  } cases[] = {
      {0, 250, 8000, 0},
      {1, 250, 8000, 250},
      {2, 250, 8000, 500},
      {3, 250, 8000, 1000},
      {4, 250, 8000, 2000},
      {5, 250, 8000, 4000},
      {6, 250, 8000, 8000},
      {40, 250, 8000, 8000},
      // The exponent stops at 20: base * 2^20 for every restart from 21 on.
      {21, 1, kMax, 1u << 20},
      {22, 1, kMax, 1u << 20},
      {std::numeric_limits<std::uint32_t>::max(), 3, kMax, 3ull << 20},
      // A product that would overflow is held at the largest value, then at the ceiling.
      {21, kMax / 2, kMax, kMax},
      {21, kMax / 2, 9000, 9000},
      {2, 0, 8000, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backoff_delay_ms(c.restart, c.base, c.ceiling), c.expected)
        << "restart " << c.restart << " base " << c.base << " ceiling " << c.ceiling;
  }
}

}  // namespace
}  // namespace nurv
