#pragma once
// The first line of an HTTP/1.x reply.

#include <optional>
#include <string_view>

namespace nurv::http {

// The three digits of a status line: "HTTP/1.", one digit, one blank, three digits, then the
// line's end or a blank and a reason phrase (not examined), all in ASCII. Nothing for any other
// line: a reply that starts so has no status code.
std::optional<std::string_view> status_line_code(std::string_view line);

}  // namespace nurv::http
