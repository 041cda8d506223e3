/*
 * These tests check that deadline_after adds a delay in milliseconds to a time point and caps it
 * at kLongestWait. The cap is what keeps huge inputs, up to UINT64_MAX, from overflowing the
 * clock.
 */
#include <gtest/gtest.h>

#include "supervisor/deadline.hpp"

namespace nurv {
namespace {

// Delays up to kLongestWait are added unchanged. Anything larger, including UINT64_MAX, is held at
// exactly kLongestWait.
TEST(DeadlineTest, AddsTheDelayHeldAtTheLongestWait) {
  const auto now = std::chrono::steady_clock::now();
  const auto longest = static_cast<std::uint64_t>(kLongestWait.count());
  struct Case {
    std::uint64_t delay_ms;
    std::chrono::milliseconds expected;
  } cases[] = {
      {0, std::chrono::milliseconds(0)}, {5'000, std::chrono::milliseconds(5'000)},
      {longest, kLongestWait},           {longest + 1, kLongestWait},
      {9'300'000'000'000, kLongestWait}, {UINT64_MAX, kLongestWait},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deadline_after(now, c.delay_ms) - now, c.expected) << c.delay_ms;
  }
  // Even the longest wait stays far inside the clock's range.
  EXPECT_LT(kLongestWait, std::chrono::steady_clock::duration::max() / 2);
}

}  // namespace
}  // namespace nurv
