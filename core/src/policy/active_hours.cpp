/*
 * Checks and compiles an active-hours setting. parse_hhmm turns each "HH:MM" text into minutes
 * since midnight. compile rejects equal start and end times and day numbers outside 1 to 7, and
 * keeps each day once. contains tests a weekday and a minute against the result. Errors are
 * message strings that name the setting and quote the value.
 */
#include "policy/active_hours.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "json/reader.hpp"

namespace nurv::policy {
namespace {

bool two_digits(std::string_view part) {
  // Reads exactly two characters; callers pass only two-character parts.
  return part[0] >= '0' && part[0] <= '9' && part[1] >= '0' && part[1] <= '9';
}

int value_of(std::string_view part) {
  return (part[0] - '0') * 10 + (part[1] - '0');
}

}  // namespace

std::expected<std::uint16_t, std::string> parse_hhmm(std::string_view label,
                                                     std::string_view value) {
  const std::string quoted = json::quoted_literal(value);
  const auto colon = value.find(':');
  const bool two_parts =
      colon != std::string_view::npos && value.find(':', colon + 1) == std::string_view::npos;
  // Only exactly five characters with the single colon at index 2 are accepted, so "9:30" and
  // "09:30:00" fail here.
  if (!two_parts || colon != 2 || value.size() != 5) {
    return std::unexpected(fmt::format("{} must be HH:MM; got {}", label, quoted));
  }
  const std::string_view hour = value.substr(0, 2), minute = value.substr(3, 2);
  if (!two_digits(hour)) {
    return std::unexpected(fmt::format("{} has a non-numeric hour: {}", label, quoted));
  }
  if (!two_digits(minute)) {
    return std::unexpected(fmt::format("{} has a non-numeric minute: {}", label, quoted));
  }
  if (value_of(hour) > 23 || value_of(minute) > 59) {
    return std::unexpected(fmt::format("{} is not a valid time of day: {}", label, quoted));
  }
  // For example, "07:45" gives 7 * 60 + 45 = 465.
  return static_cast<std::uint16_t>(value_of(hour) * 60 + value_of(minute));
}

std::expected<ActiveHoursWindow, std::string> ActiveHours::compile() const {
  ActiveHoursWindow window;
  auto start_minute = parse_hhmm("activeHours.start", start);
  if (!start_minute) return std::unexpected(start_minute.error());
  auto end_minute = parse_hhmm("activeHours.end", end);
  if (!end_minute) return std::unexpected(end_minute.error());
  if (*start_minute == *end_minute) {
    return std::unexpected(
        "activeHours.start and activeHours.end must differ; omit activeHours to allow all day");
  }
  window.start_minute = *start_minute;
  window.end_minute = *end_minute;
  // An absent or empty days list leaves weekdays unset, which contains treats as every day.
  if (days && !days->empty()) {
    std::vector<std::uint8_t> weekdays;
    for (const std::uint8_t day : *days) {
      if (day < 1 || day > 7) {
        return std::unexpected(
            fmt::format("activeHours.days values must be 1 (Monday) through 7 (Sunday); got {}",
                        static_cast<unsigned>(day)));
      }
      // A repeated day is kept once, in the order it first appeared.
      if (std::find(weekdays.begin(), weekdays.end(), day) == weekdays.end()) {
        weekdays.push_back(day);
      }
    }
    window.weekdays = std::move(weekdays);
  }
  return window;
}

bool ActiveHoursWindow::contains(std::uint8_t weekday, std::uint16_t minute) const {
  // With a weekday list set, days outside it are never inside the window.
  if (weekdays && std::find(weekdays->begin(), weekdays->end(), weekday) == weekdays->end()) {
    return false;
  }
  // The start is inclusive and the end exclusive; for example, 09:00 to 17:00 is 540 to 1020, so
  // minute 1020 falls outside.
  if (start_minute < end_minute) return start_minute <= minute && minute < end_minute;
  // End before start wraps past midnight. For example, 22:00 to 06:00 is 1320 to 360, so minute 30
  // is inside and 720 is not. The weekday test applies to the day given, not to the day the window
  // began.
  return minute >= start_minute || minute < end_minute;
}

}  // namespace nurv::policy
