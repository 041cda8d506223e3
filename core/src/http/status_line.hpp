#pragma once
// The first line of an HTTP/1.x reply.

#include <optional>
#include <string_view>

namespace nurv::http {

// The status code text of a status line: the line starts with "HTTP/1.", one digit and one
// blank, all in ASCII, and the code text runs from there to the next blank, tab or the line's
// end, and is not empty. Nothing for any other line: a reply that starts so has no status code.
// The code text itself is judged by each caller.
std::optional<std::string_view> status_code_text(std::string_view line);

// True for a status line whose code text is three ASCII digits, as every HTTP/1.x server
// writes it.
bool is_status_line(std::string_view line);

}  // namespace nurv::http
