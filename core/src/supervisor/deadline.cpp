/*
 * Caps the delay at kLongestWait before adding it, so even the largest 64-bit delay gives a time
 * point without overflow.
 */
#include "supervisor/deadline.hpp"

#include <algorithm>

namespace nurv {

std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point now,
                                                     std::uint64_t delay_ms) {
  const auto longest = static_cast<std::uint64_t>(kLongestWait.count());
  return now + std::chrono::milliseconds(std::min(delay_ms, longest));
}

}  // namespace nurv
