/*
 * Parses a command's argument object once, recording for each key the offset and length of its raw
 * value within an owned copy of the text. Typed values are read from those slices on demand. Every
 * getter goes through optional_value, which refuses keys sent twice. Each getter builds its
 * refusals with refusal, which names the key and the command.
 */
#include "bridge/args.hpp"

#include <iterator>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/record.hpp"

namespace nurv::bridge {
namespace {

bool is_blank(std::string_view text) {
  // Only space, tab, carriage return and line feed count as blank.
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

std::expected<Args, std::string> Args::parse(std::string_view command, std::string_view text) {
  // Blank text becomes "{}" so that no arguments parse as an empty object. The text is owned by
  // Args, and offsets rather than views are stored, so the slots stay valid when Args is moved out
  // on return.
  Args args(command, std::string(is_blank(text) ? std::string_view("{}") : text));
  const std::string_view all = args.text_;
  json::Reader reader(all);
  // Every value is read and checked here; each key remembers where its value lies.
  auto read = [&]() -> json::Status {
    if (auto s = reader.begin_object("an object of arguments"); !s) return s;
    while (true) {
      auto key = reader.next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      if (auto s = reader.read_colon(); !s) return s;
      auto value = reader.read_raw_value();
      if (!value) return std::unexpected(value.error());
      // The raw value is a view into all, so its distance from all.data() is its offset in text_.
      const auto offset = static_cast<std::size_t>(value->data() - all.data());
      auto [slot, added] = args.values_.try_emplace(std::move(**key), Slot{offset, value->size()});
      // A duplicate keeps the first slot and is only marked; the refusal waits until the key is
      // read, so a repeated key the command never reads does not fail the parse.
      if (!added) slot->second.repeated = true;
    }
    if (auto s = reader.end_object(); !s) return s;
    return reader.finish();
  }();
  if (!read) {
    // Example: "invalid args for command `run`: <reader's error text>".
    return std::unexpected(
        fmt::format("invalid args for command `{}`: {}", command, read.error().text()));
  }
  return args;
}

// A key sent twice has no single value: it is refused whenever it is read.
std::expected<std::optional<std::string_view>, std::string> Args::optional_value(
    std::string_view key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  if (it->second.repeated) {
    return std::unexpected(refusal(key, fmt::format("duplicate field `{}`", key)));
  }
  // The slice comes from text_ and is valid only while this Args lives.
  return std::string_view(text_).substr(it->second.offset, it->second.length);
}

std::string Args::refusal(std::string_view key, std::string_view detail) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail);
}

std::string Args::missing(std::string_view key) const {
  // Example for key name in command run: "invalid args `name` for command run: command run missing
  // required key name", with the key and the first command name in backticks.
  return refusal(key, fmt::format("command {} missing required key {}", command_, key));
}

std::expected<std::optional<std::string>, std::string> Args::optional_text(
    std::string_view key) const {
  auto value = optional_value(key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::nullopt;
  json::Reader reader(**value);
  auto null = reader.read_null();
  // null is tried first and gives none; otherwise the slice is read as a string, and that reader's
  // message becomes the refusal.
  if (null && *null) return std::nullopt;
  auto text = reader.read_string();
  if (!text) return std::unexpected(refusal(key, text.error().message));
  return std::move(*text);
}

std::expected<std::uint64_t, std::string> Args::optional_u64(std::string_view key,
                                                             std::uint64_t fallback) const {
  auto value = optional_value(key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return fallback;
  json::Reader reader(**value);
  auto null = reader.read_null();
  // Absent and null both give the fallback; any other value must read as an unsigned 64-bit
  // integer.
  if (null && *null) return fallback;
  auto number = reader.read_u64();
  if (!number) return std::unexpected(refusal(key, number.error().message));
  return *number;
}

std::expected<std::string, std::string> Args::required_text(std::string_view key) const {
  auto value = required_value(key);
  if (!value) return std::unexpected(value.error());
  json::Reader reader(*value);
  // No null check is made here, so a null value is refused by read_string like any other
  // non-string.
  auto text = reader.read_string();
  if (!text) return std::unexpected(refusal(key, text.error().message));
  return std::move(*text);
}

std::expected<std::map<std::string, std::string>, std::string> Args::required_text_map(
    std::string_view key) const {
  // The default order is plain byte-wise comparison of the keys.
  return required_text_map(key, [](std::string_view a, std::string_view b) { return a < b; });
}

std::expected<std::map<std::string, std::string>, std::string> Args::required_text_map(
    std::string_view key, KeyOrder order) const {
  auto value = required_value(key);
  if (!value) return std::unexpected(value.error());
  using Ordered = std::map<std::string, std::string, KeyOrder>;
  auto map = json::read_document<Ordered>(*value, Ordered(order));
  if (!map) return std::unexpected(refusal(key, map.error().message));
  // Keys that differ by `order` differ as texts too, so none is lost here.
  return std::map<std::string, std::string>(std::make_move_iterator(map->begin()),
                                            std::make_move_iterator(map->end()));
}

std::expected<std::string_view, std::string> Args::required_value(std::string_view key) const {
  auto value = optional_value(key);
  if (!value) return std::unexpected(value.error());
  // A key that is absent is refused as missing; a repeated key has already been refused by
  // optional_value.
  if (!*value) return std::unexpected(missing(key));
  return **value;
}

std::string unknown_command_refusal(std::string_view command) {
  // Example: "command foo not found", with the name given as it arrived.
  return fmt::format("command {} not found", command);
}

}  // namespace nurv::bridge
