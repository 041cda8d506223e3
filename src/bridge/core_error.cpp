/*
 * Serializes a CoreError as compact JSON, with both fields escaped through json_string.
 */
#include "bridge/core_error.hpp"

#include "bridge/json_text.hpp"

namespace nurv::bridge {

std::string to_json(const CoreError& error) {
  std::string out = "{\"code\":";
  out += json_string(error.code);
  out += ",\"message\":";
  out += json_string(error.message);
  out += '}';
  return out;
}

}  // namespace nurv::bridge
