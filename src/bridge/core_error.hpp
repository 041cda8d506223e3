#pragma once
// The error record that crosses the command bridge: a stable upper-case code the page can branch on
// and an English message it can show. Sent as the JSON object {"code","message"}.

#include <string>
#include <string_view>

namespace nurv::bridge {

struct CoreError {
  std::string code;
  std::string message;

  bool operator==(const CoreError&) const = default;
};

inline CoreError make_core_error(std::string_view code, std::string message) {
  return CoreError{std::string(code), std::move(message)};
}

// Compact JSON, keys in the order code, message; both always present.
std::string to_json(const CoreError& error);

}  // namespace nurv::bridge
