/*
 * Conversions from OS calendar fields to the weekday and minute forms that LocalMoment uses.
 */
#include "platform/local_time.hpp"

#include <algorithm>

namespace nurv::platform {

std::uint8_t weekday_from_sunday_based(std::uint16_t day_of_week) {
  return day_of_week == 0 ? 7 : static_cast<std::uint8_t>(day_of_week);
}

std::uint16_t minute_of_day(std::uint16_t hour, std::uint16_t minute) {
  constexpr std::uint32_t kMax = 65535;
  // Widened to 32 bits, so 23:59 gives 1380 + 59 = 1439 and oversized input clamps instead of
  // wrapping.
  const std::uint32_t hours = std::min<std::uint32_t>(std::uint32_t{hour} * 60, kMax);
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(hours + minute, kMax));
}

}  // namespace nurv::platform
