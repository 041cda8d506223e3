#pragma once
// The capped exponential delay before a crashed worker is started again.

#include <cstdint>

namespace nurv {

// Delay before the n-th consecutive restart: 0 for n = 0, else base * 2^min(n - 1, 20),
// saturating instead of overflowing, and never above the ceiling.
std::uint64_t backoff_delay_ms(std::uint32_t restart, std::uint64_t base_ms,
                               std::uint64_t ceiling_ms);

}  // namespace nurv
