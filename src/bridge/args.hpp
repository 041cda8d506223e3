#pragma once
// Reading a command's arguments by key with strict JSON types. A refusal is the shell's own plain
// text, naming the key and the command; keys a command does not take are never looked at.
//
// The argument text is read once, by the strict JSON reader: its depth limit holds for every
// value, and a value is handed to a record's reader as the text it was sent as.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace nurv::bridge {

class Args {
 public:
  // The argument object's JSON text; empty text means no arguments.
  static std::expected<Args, std::string> parse(std::string_view command, std::string_view json);

  // Optional text; absent and null both give none.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  // Optional unsigned 64-bit integer; absent and null give the fallback.
  std::expected<std::uint64_t, std::string> optional_u64(std::string_view key,
                                                         std::uint64_t fallback) const;
  std::expected<std::string, std::string> required_text(std::string_view key) const;
  // A required object whose values are all texts, ordered by key.
  std::expected<std::map<std::string, std::string>, std::string> required_text_map(
      std::string_view key) const;
  // The same, where keys that `order` ranks as equal (environment names by a system's rule, for
  // one) are refused as one key given twice, naming the later one.
  using KeyOrder = bool (*)(std::string_view, std::string_view);
  std::expected<std::map<std::string, std::string>, std::string> required_text_map(
      std::string_view key, KeyOrder order) const;
  // A required value of any type as its JSON text, for the records' own readers.
  std::expected<std::string_view, std::string> required_value(std::string_view key) const;
  // An optional value of any type as its JSON text; none when the key is absent.
  std::expected<std::optional<std::string_view>, std::string> optional_value(
      std::string_view key) const;

  // The refusal text for a key whose value a record reader rejected.
  std::string refusal(std::string_view key, std::string_view detail) const;

 private:
  // Where a key's value lies in the argument text; a key sent twice has no single value.
  struct Slot {
    std::size_t offset = 0;
    std::size_t length = 0;
    bool repeated = false;
  };

  Args(std::string_view command, std::string text) : command_(command), text_(std::move(text)) {}
  std::string missing(std::string_view key) const;

  std::string command_;
  std::string text_;
  std::map<std::string, Slot, std::less<>> values_;
};

// The shell's refusal of a command name outside the table.
std::string unknown_command_refusal(std::string_view command);

}  // namespace nurv::bridge
