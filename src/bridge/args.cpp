#include "bridge/args.hpp"

#include <fmt/format.h>

namespace nurv::bridge {
namespace {

using nlohmann::json;

// How a value that has the wrong type is described in a refusal.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string:
      return fmt::format("string {}", value.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

std::expected<Args, std::string> Args::parse(std::string_view command, std::string_view text) {
  if (is_blank(text)) return Args(command, json::object());
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    return std::unexpected(
        fmt::format("invalid args for command `{}`: the arguments are not valid JSON", command));
  }
  if (!value.is_object()) {
    return std::unexpected(fmt::format("invalid args for command `{}`: {}", command,
                                       invalid_type(value, "an object of arguments")));
  }
  return Args(command, std::move(value));
}

const json* Args::find(std::string_view key) const {
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

std::string Args::refusal(std::string_view key, std::string_view detail) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail);
}

std::string Args::missing(std::string_view key) const {
  return refusal(key, fmt::format("command {} missing required key {}", command_, key));
}

std::expected<std::optional<std::string>, std::string> Args::optional_text(
    std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) return std::unexpected(refusal(key, invalid_type(*value, "a string")));
  return value->get<std::string>();
}

std::expected<std::uint64_t, std::string> Args::optional_u64(std::string_view key,
                                                             std::uint64_t fallback) const {
  const json* value = find(key);
  if (value == nullptr || value->is_null()) return fallback;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    // Only negative integers are stored signed.
    return std::unexpected(refusal(
        key, fmt::format("invalid value: integer `{}`, expected u64", value->get<std::int64_t>())));
  }
  return std::unexpected(refusal(key, invalid_type(*value, "u64")));
}

std::expected<std::string, std::string> Args::required_text(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  if (!value->is_string()) return std::unexpected(refusal(key, invalid_type(*value, "a string")));
  return value->get<std::string>();
}

std::expected<std::map<std::string, std::string>, std::string> Args::required_text_map(
    std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  if (!value->is_object()) return std::unexpected(refusal(key, invalid_type(*value, "a map")));
  std::map<std::string, std::string> map;
  for (const auto& [name, entry] : value->items()) {
    if (!entry.is_string()) {
      return std::unexpected(refusal(key, invalid_type(entry, "a string")));
    }
    map.insert_or_assign(name, entry.get<std::string>());
  }
  return map;
}

std::expected<const json*, std::string> Args::required_value(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  return value;
}

std::string unknown_command_refusal(std::string_view command) {
  return fmt::format("command {} not found", command);
}

}  // namespace nurv::bridge
