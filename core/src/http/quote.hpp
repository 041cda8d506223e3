#pragma once
// A text in double quotes, for error messages: quotes, backslashes and control characters
// escaped by backslash.

#include <string>
#include <string_view>

namespace nurv::http {

// `text` must be valid UTF-8.
std::string quote(std::string_view text);

}  // namespace nurv::http
