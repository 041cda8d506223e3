/*
 * Finds the status code text in the first line of an HTTP/1.x reply by fixed offsets. It checks
 * the "HTTP/1." prefix, one version digit and one blank, then takes the text up to the next blank
 * or tab. `is_status_line` additionally requires exactly three digits.
 */
#include "http/status_line.hpp"

#include <algorithm>

namespace nurv::http {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::optional<std::string_view> status_code_text(std::string_view line) {
  constexpr std::string_view kVersion = "HTTP/1.";
  // "HTTP/1." is 7 characters, so the code starts at index 9.
  constexpr std::size_t kCode = kVersion.size() + 2;  // after the version's digit and a blank
  // A line of 9 characters or fewer has no room for a code. In "HTTP/1.1 200 OK", the text after
  // index 9 is "200 OK", so the code is "200".
  if (!line.starts_with(kVersion) || line.size() <= kCode) return std::nullopt;
  if (!is_digit(line[kVersion.size()]) || line[kVersion.size() + 1] != ' ') return std::nullopt;
  const std::string_view rest = line.substr(kCode);
  const std::string_view code = rest.substr(0, rest.find_first_of(" \t"));
  // A second blank before the code, as in "HTTP/1.1  200", leaves the code empty and the line
  // refused.
  if (code.empty()) return std::nullopt;
  return code;
}

bool is_status_line(std::string_view line) {
  const auto code = status_code_text(line);
  // "200" passes, while "+200" and "2000" have a code text but are not status lines.
  return code && code->size() == 3 && std::ranges::all_of(*code, is_digit);
}

}  // namespace nurv::http
