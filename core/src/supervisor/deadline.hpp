#pragma once
// Deadlines for the supervisor's waits. Grace periods and restart delays come from callers as
// any unsigned 64-bit count of milliseconds; adding that to the clock must not overflow.

#include <chrono>
#include <cstdint>

namespace nurv {

// The longest wait a deadline stands for: about a century, which is as good as for ever, and far
// enough below the clock's limits that a wait on any clock can convert it.
inline constexpr std::chrono::milliseconds kLongestWait{100ULL * 365 * 24 * 60 * 60 * 1000};

// `now` plus `delay_ms`, with the delay held at kLongestWait.
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point now,
                                                     std::uint64_t delay_ms);

}  // namespace nurv
