/*
 * Checks the helpers that turn clock fields into a LocalMoment, a minute of the day with a weekday
 * numbered Monday 1 to Sunday 7, and then checks local_moment() itself against a reference built
 * from the C library with TZ set to UTC.
 */
#include <time.h>

#include <gtest/gtest.h>

#include "platform/local_time.hpp"

namespace nurv::platform {
namespace {

TEST(LocalTime, WeekdayCountsMondayAsOneAndSundayAsSeven) {
  EXPECT_EQ(weekday_from_sunday_based(0), 7);
  for (std::uint16_t day = 1; day <= 6; ++day) EXPECT_EQ(weekday_from_sunday_based(day), day);
}

TEST(LocalTime, MinuteOfTheDayIsClamped) {
  EXPECT_EQ(minute_of_day(0, 0), 0);
  EXPECT_EQ(minute_of_day(23, 59), 1439);
  EXPECT_EQ(minute_of_day(1092, 15), 65535);  // 65520 + 15
  EXPECT_EQ(minute_of_day(1092, 14), 65534);
  // Results are held at 65535, the uint16_t maximum; unclamped, this last case would be far
  // larger.
  EXPECT_EQ(minute_of_day(65535, 65535), 65535);
}

TEST(LocalTime, SundayNightAndMondayMorning) {
  EXPECT_EQ((LocalMoment{minute_of_day(23, 59), weekday_from_sunday_based(0)}),
            (LocalMoment{1439, 7}));
  // The minute after Sunday's 23:59 is Monday's 0, so both ends of the week stay within 0 to 1439
  // and 1 to 7.
  EXPECT_EQ((LocalMoment{minute_of_day(0, 0), weekday_from_sunday_based(1)}), (LocalMoment{0, 1}));
}

TEST(LocalTime, FollowsTheTimeZone) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows takes the time zone from the system settings, not from TZ";
#else
  const char* previous = std::getenv("TZ");
  // The old value is copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = previous ? previous : "";
  ::setenv("TZ", "UTC", 1);
  // The reference reads the clock in UTC and maps tm_wday 0 (Sunday) to 7, as
  // weekday_from_sunday_based does.
  auto expected = [] {
    const time_t now = ::time(nullptr);
    struct tm parts {};
    ::gmtime_r(&now, &parts);
    return LocalMoment{static_cast<std::uint16_t>(parts.tm_hour * 60 + parts.tm_min),
                       static_cast<std::uint8_t>(parts.tm_wday == 0 ? 7 : parts.tm_wday)};
  };
  // Readings taken before and after bracket the call, so if a minute boundary passes during it the
  // moment still matches one of the two.
  const LocalMoment before = expected();
  const LocalMoment moment = local_moment();
  const LocalMoment after = expected();
  // TZ is restored before the checks, so later tests see the caller's zone.
  if (previous) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  EXPECT_TRUE(moment == before || moment == after);
  EXPECT_LE(moment.minute, 1439);
#endif
}

TEST(LocalTime, IsAValidMoment) {
  const LocalMoment moment = local_moment();
  EXPECT_LE(moment.minute, 1439);
  EXPECT_GE(moment.weekday, 1);
  EXPECT_LE(moment.weekday, 7);
}

}  // namespace
}  // namespace nurv::platform
