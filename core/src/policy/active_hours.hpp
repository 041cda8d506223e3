#pragma once
// The daily window of active hours: "HH:MM" times, optional weekdays, and its compiled form.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nurv::policy {

struct ActiveHoursWindow {
  std::optional<std::vector<std::uint8_t>> weekdays;  // distinct 1..7 in first-seen order
  std::uint16_t start_minute = 0;
  std::uint16_t end_minute = 0;  // exclusive; never equal to start_minute

  // Does the window hold this moment (weekday 1 Monday .. 7 Sunday, minute of the day)?
  // A window whose end is before its start runs past midnight; the weekday tested is always
  // the moment's own.
  bool contains(std::uint8_t weekday, std::uint16_t minute) const;
};

struct ActiveHours {
  std::string start;                              // "HH:MM"
  std::string end;                                // "HH:MM", exclusive
  std::optional<std::vector<std::uint8_t>> days;  // absent or empty: every day

  bool operator==(const ActiveHours&) const = default;

  // Validates the window; the error is the text shown to the user.
  std::expected<ActiveHoursWindow, std::string> compile() const;
};

// Minutes after midnight of an "HH:MM" value; label is "activeHours.start" or ".end".
std::expected<std::uint16_t, std::string> parse_hhmm(std::string_view label,
                                                     std::string_view value);

}  // namespace nurv::policy
