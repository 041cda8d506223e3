/*
 * Reads the current local time through the C library and reduces it to a LocalMoment.
 */
#include <time.h>

#include "platform/local_time.hpp"

namespace nurv::platform {

LocalMoment local_moment() {
  const time_t now = ::time(nullptr);
  ::tzset();  // pick up a changed TZ or /etc/localtime
  struct tm parts {};
  // If the local conversion fails, UTC is used; if that fails too, the default moment (minute 0,
  // Monday) is returned.
  if (::localtime_r(&now, &parts) == nullptr && ::gmtime_r(&now, &parts) == nullptr) {
    return LocalMoment{};
  }
  return LocalMoment{minute_of_day(static_cast<std::uint16_t>(parts.tm_hour),
                                   static_cast<std::uint16_t>(parts.tm_min)),
                     weekday_from_sunday_based(static_cast<std::uint16_t>(parts.tm_wday))};
}

}  // namespace nurv::platform
