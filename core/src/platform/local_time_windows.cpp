/*
 * Builds the LocalMoment from Windows local time, whose weekday is also Sunday-based.
 */
#include <windows.h>

#include "platform/local_time.hpp"

namespace nurv::platform {

LocalMoment local_moment() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return LocalMoment{minute_of_day(now.wHour, now.wMinute),
                     weekday_from_sunday_based(now.wDayOfWeek)};
}

}  // namespace nurv::platform
