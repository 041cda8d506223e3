#pragma once
// The local wall-clock moment in the form the participation gate takes it.

#include <cstdint>

namespace nurv::platform {

struct LocalMoment {
  std::uint16_t minute = 0;  // of the local day, 0..1439
  std::uint8_t weekday = 1;  // 1 Monday .. 7 Sunday

  bool operator==(const LocalMoment&) const = default;
};

LocalMoment local_moment();

// Day of the week counted from 0 Sunday (as the OS gives it) to 1 Monday .. 7 Sunday.
std::uint8_t weekday_from_sunday_based(std::uint16_t day_of_week);
// hour * 60 + minute, each step held at 65535 instead of overflowing.
std::uint16_t minute_of_day(std::uint16_t hour, std::uint16_t minute);

}  // namespace nurv::platform
