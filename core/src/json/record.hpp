#pragma once
// Reading typed records with the strict JSON reader.
//
// A record reader lists its fields; each field reads straight into the target, which starts
// out holding the record's defaults:
//
//   struct Hours { std::string start; std::optional<std::vector<std::uint8_t>> days; };
//
//   json::Status read_value(json::Reader& r, Hours& h) {   // in the record's namespace
//     using json::Presence;
//     return json::read_struct(r, "struct Hours", {
//         json::field("start", Presence::defaulted, h.start),
//         json::field("days", Presence::optional, h.days),
//     });
//   }
//
//   json::Result<Hours> hours = json::read_document<Hours>(text);
//   if (!hours) std::string why = hours.error().text();  // "missing field `x` at line 1 column 9"
//
// A record is a JSON object (keys matched exactly, unknown keys skipped after their value is
// checked, a known key twice is "duplicate field `x`") or an array of its values in field
// order. A map refuses any key given twice in the same words; a map with its own ordering of
// keys takes keys that order as equal for one key given twice. Supported field types: bool,
// std::string, std::uint8_t/16/32/64, std::int64_t, std::optional<T> (null means absent),
// std::vector<T>, std::map<std::string, T, Less>, and any type with its own
// read_value(json::Reader&, T&) found by argument-dependent lookup.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.hpp"

namespace nurv::json {

enum class Presence {
  required,   // a missing key is "missing field `x`"
  optional,   // a missing key leaves the field absent; in the array form the value is required
  defaulted,  // a missing key, or a missing value at the end of the array form, keeps the default
};

struct Field {
  std::string_view key;
  Presence presence;
  std::function<Status(Reader&)> read;
};

Status read_value(Reader& r, bool& out);
Status read_value(Reader& r, std::string& out);
Status read_value(Reader& r, std::uint64_t& out);
Status read_value(Reader& r, std::uint32_t& out);
Status read_value(Reader& r, std::uint16_t& out);
Status read_value(Reader& r, std::uint8_t& out);
Status read_value(Reader& r, std::int64_t& out);

template <class T>
Status read_value(Reader& r, std::optional<T>& out) {
  auto null = r.read_null();
  if (!null) return std::unexpected(null.error());
  if (*null) {
    out.reset();
    return {};
  }
  T value{};
  if (auto s = read_value(r, value); !s) return s;
  out = std::move(value);
  return {};
}

template <class T>
Status read_value(Reader& r, std::vector<T>& out) {
  if (auto s = r.begin_array("a sequence"); !s) return s;
  out.clear();
  while (true) {
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    T value{};
    if (auto s = read_value(r, value); !s) return s;
    out.push_back(std::move(value));
  }
  return r.end_array();
}

template <class T, class Less>
Status read_value(Reader& r, std::map<std::string, T, Less>& out) {
  if (auto s = r.begin_object("a map"); !s) return s;
  out.clear();
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    // A key given twice has no single value, as in a record.
    if (out.contains(**key)) return std::unexpected(r.fault("duplicate field `" + **key + "`"));
    if (auto s = r.read_colon(); !s) return s;
    T value{};
    if (auto s = read_value(r, value); !s) return s;
    out.emplace(std::move(**key), std::move(value));
  }
  return r.end_object();
}

// A field that reads its value into target with read_value.
template <class T>
Field field(std::string_view key, Presence presence, T& target) {
  return Field{key, presence, [&target](Reader& r) { return read_value(r, target); }};
}

// Reads one record; `expected` names it in type faults ("struct Policy").
Status read_struct(Reader& r, std::string_view expected, std::initializer_list<Field> fields);

// Reads a whole text holding one value; only white space may follow it.
template <class T>
Result<T> read_document(std::string_view text, T value = T{}) {
  Reader r(text);
  if (auto s = read_value(r, value); !s) return std::unexpected(s.error());
  if (auto s = r.finish(); !s) return std::unexpected(s.error());
  return value;
}

}  // namespace nurv::json
