/*
 * Recognises a port line: after trimming, the fixed prefix, optional white space, one optional
 * plus sign and digits naming a port from 1 to 65535.
 */
#include <charconv>

#include "supervisor/supervisor.hpp"
#include "unicode/unicode.hpp"

namespace nurv {

std::optional<std::uint16_t> parse_status_port_line(std::string_view line) {
  constexpr std::string_view prefix = "TARNEK_STATUS_PORT=";
  line = unicode::trim_white_space(line);
  if (!line.starts_with(prefix)) return std::nullopt;
  std::string_view number = unicode::trim_white_space(line.substr(prefix.size()));
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  // Only digits may follow, so a minus sign or a space after the plus fails.
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint16_t port = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), port);
  // from_chars reports a value such as 70000 as out of range, and port 0 is refused as well.
  if (error != std::errc() || end != number.data() + number.size() || port == 0) {
    return std::nullopt;
  }
  return port;
}

}  // namespace nurv
