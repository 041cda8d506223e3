#pragma once
// Small helpers for the bridge's own JSON answers.

#include <string>
#include <string_view>

namespace nurv::bridge {

// A JSON string literal; invalid UTF-8 is written as U+FFFD.
std::string json_string(std::string_view text);

inline constexpr std::string_view kJsonNull = "null";

}  // namespace nurv::bridge
