/*
 * Builds one JSON string literal with nlohmann dump: no indent, non-ASCII kept as UTF-8, invalid
 * bytes replaced.
 */
#include "bridge/json_text.hpp"

#include <nlohmann/json.hpp>

namespace nurv::bridge {

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace nurv::bridge
