/*
 * Serialises ControlStatus to compact JSON, writing every key each time, with absent optionals
 * written as null through or_null.
 */
#include "status/control_status.hpp"

#include <nlohmann/json.hpp>

namespace nurv {
namespace {

using Json = nlohmann::ordered_json;

template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::string to_json(const ControlStatus& status) {
  Json object = Json::object();
  object["id"] = status.id;
  object["state"] = status.state;
  object["restarts"] = status.restarts;
  object["attempts"] = status.attempts;
  object["pid"] = or_null(status.pid);
  object["lastError"] = or_null(status.last_error);
  object["logPath"] = or_null(status.log_path);
  // replace swaps invalid UTF-8 in the text fields for U+FFFD rather than throwing.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace nurv
