#include "http/status_line.hpp"

#include <algorithm>

namespace nurv::http {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::optional<std::string_view> status_line_code(std::string_view line) {
  constexpr std::string_view kVersion = "HTTP/1.";
  constexpr std::size_t kCode = kVersion.size() + 2;  // after the version's digit and a blank
  if (!line.starts_with(kVersion) || line.size() < kCode + 3) return std::nullopt;
  if (!is_digit(line[kVersion.size()]) || line[kVersion.size() + 1] != ' ') return std::nullopt;
  const std::string_view code = line.substr(kCode, 3);
  if (!std::ranges::all_of(code, is_digit)) return std::nullopt;
  if (line.size() > kCode + 3 && line[kCode + 3] != ' ') return std::nullopt;
  return code;
}

}  // namespace nurv::http
