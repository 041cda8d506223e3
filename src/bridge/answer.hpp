/*
 * Small constructors for Answer, whose first field marks success. The text is always JSON: the
 * given value, null, a serialized CoreError, or a refusal as a JSON string.
 */
#pragma once
// Building the bridge's answers.

#include <string>

#include "bridge/core_error.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/json_text.hpp"

namespace nurv::bridge {

inline Answer answer_ok(std::string json) {
  return Answer{true, std::move(json)};
}
inline Answer answer_null() {
  return Answer{true, std::string(kJsonNull)};
}
inline Answer answer_error(const CoreError& error) {
  return Answer{false, to_json(error)};
}
inline Answer answer_refusal(std::string_view text) {
  // The plain refusal text is wrapped as a JSON string, so the payload is still valid JSON.
  return Answer{false, json_string(text)};
}

}  // namespace nurv::bridge
