/*
 * Tests parse_hhmm, which turns "HH:MM" into minutes since midnight or an error that names the
 * field. Also tests ActiveHours::compile, which validates start, end and days into a window, and
 * that window's contains(weekday, minute), including windows that run past midnight.
 */
#include <gtest/gtest.h>

#include "policy/active_hours.hpp"
#include "support/outcome.hpp"

namespace nurv::policy {
namespace {

using nurv::testing::error_of;

TEST(ParseHhmm, AcceptsValidTimesAndExplainsTheRest) {
  EXPECT_EQ(parse_hhmm("activeHours.start", "00:00").value(), 0);
  EXPECT_EQ(parse_hhmm("activeHours.start", "23:59").value(), 1439);
  // 9 * 60 + 30 = 570.
  EXPECT_EQ(parse_hhmm("activeHours.end", "09:30").value(), 570);
  // Anything but two characters, a colon and two characters is a shape error; otherwise each half
  // must be digits and in range. Quoted values escape quotes, backslashes and tabs. The two-byte é
  // makes "é:00" five bytes long, so it passes the shape check and fails as a non-numeric hour.
  const std::pair<const char*, const char*> faults[] = {
      {"7:00", R"(activeHours.start must be HH:MM; got "7:00")"},
      {"12:30:00", R"(activeHours.start must be HH:MM; got "12:30:00")"},
      {"", R"(activeHours.start must be HH:MM; got "")"},
      {"0700", R"(activeHours.start must be HH:MM; got "0700")"},
      {"\xC3\xA9:00", "activeHours.start has a non-numeric hour: \"\xC3\xA9:00\""},  // 2 bytes
      {"+7:00", R"(activeHours.start has a non-numeric hour: "+7:00")"},
      {"07:+5", R"(activeHours.start has a non-numeric minute: "07:+5")"},
      {"24:00", R"(activeHours.start is not a valid time of day: "24:00")"},
      {"23:60", R"(activeHours.start is not a valid time of day: "23:60")"},
      {"\"1:00", R"(activeHours.start has a non-numeric hour: "\"1:00")"},
      {"1\\:00", R"(activeHours.start has a non-numeric hour: "1\\:00")"},
      {"\t1:00", R"(activeHours.start has a non-numeric hour: "\t1:00")"},
  };
  for (const auto& [value, text] : faults) {
    auto minute = parse_hhmm("activeHours.start", value);
    ASSERT_FALSE(minute) << value;
    EXPECT_EQ(minute.error(), text);
  }
}

TEST(ActiveHoursCompile, ValidatesTimesAndDays) {
  // Duplicate days are dropped, so {1, 1, 2} becomes {1, 2}; 540 is 9 * 60 and 1020 is 17 * 60.
  auto window = ActiveHours{"09:00", "17:00", std::vector<std::uint8_t>{1, 1, 2}}.compile();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->start_minute, 540);
  EXPECT_EQ(window->end_minute, 1020);
  EXPECT_EQ(window->weekdays, (std::vector<std::uint8_t>{1, 2}));
  // An empty list and an absent list both leave weekdays unset, which places no limit on the day.
  EXPECT_FALSE(ActiveHours({"09:00", "17:00", std::vector<std::uint8_t>{}}).compile()->weekdays);
  EXPECT_FALSE(ActiveHours({"09:00", "17:00", std::nullopt}).compile()->weekdays);

  // The first bad day is the one reported: {1, 0, 8} names 0.
  const std::pair<ActiveHours, const char*> faults[] = {
      {{"", "17:00", std::nullopt}, R"(activeHours.start must be HH:MM; got "")"},
      {{"09:00", "9", std::nullopt}, R"(activeHours.end must be HH:MM; got "9")"},
      {{"09:00", "09:00", std::nullopt},
       "activeHours.start and activeHours.end must differ; omit activeHours to allow all day"},
      {{"09:00", "17:00", std::vector<std::uint8_t>{1, 0, 8}},
       "activeHours.days values must be 1 (Monday) through 7 (Sunday); got 0"},
      {{"09:00", "17:00", std::vector<std::uint8_t>{8}},
       "activeHours.days values must be 1 (Monday) through 7 (Sunday); got 8"},
  };
  for (const auto& [hours, text] : faults) EXPECT_EQ(error_of(hours.compile()), text);
}

TEST(ActiveHoursWindowContains, DayWindowsAndWindowsPastMidnight) {
  const auto day = ActiveHours{"09:00", "17:00", std::nullopt}.compile().value();
  // The start minute is inside the window and the end minute is not.
  EXPECT_TRUE(day.contains(1, 540));    // 09:00
  EXPECT_TRUE(day.contains(1, 1019));   // 16:59
  EXPECT_FALSE(day.contains(1, 1020));  // 17:00
  EXPECT_FALSE(day.contains(1, 539));

  const auto night = ActiveHours{"22:00", "06:00", std::nullopt}.compile().value();
  // 22:00 to 06:00 covers 1320 to 1439 and 0 to 359.
  for (const int minute : {1320, 1439, 0, 359}) EXPECT_TRUE(night.contains(3, minute)) << minute;
  for (const int minute : {360, 1319}) EXPECT_FALSE(night.contains(3, minute)) << minute;

  // The weekday tested is the moment's own, also after midnight.
  const auto friday_night =
      ActiveHours{"22:00", "06:00", std::vector<std::uint8_t>{5}}.compile().value();
  // Friday 23:00 and Friday 01:00 are inside; Saturday 01:00 is not, even though it follows Friday
  // night.
  EXPECT_TRUE(friday_night.contains(5, 23 * 60));
  EXPECT_TRUE(friday_night.contains(5, 60));
  EXPECT_FALSE(friday_night.contains(6, 60));
}

}  // namespace
}  // namespace nurv::policy
