/*
 * Gives the delay before a restart: it doubles with each consecutive restart (the exponent stops
 * at 20), saturates at the integer maximum, and never exceeds the ceiling. For example, restart 3
 * with base 1000 gives 1000 × 4 = 4000.
 */
#include "backoff/backoff.hpp"

#include <algorithm>
#include <limits>

namespace nurv {

std::uint64_t backoff_delay_ms(std::uint32_t restart, std::uint64_t base_ms,
                               std::uint64_t ceiling_ms) {
  if (restart == 0) return 0;
  const std::uint32_t exponent = std::min<std::uint32_t>(restart - 1, 20);
  const std::uint64_t factor = std::uint64_t{1} << exponent;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t delay = base_ms > max / factor ? max : base_ms * factor;
  return std::min(delay, ceiling_ms);
}

}  // namespace nurv
