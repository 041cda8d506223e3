/*
 * Turns the reader's typed reads into out-parameter reads, and reads a record either as an object
 * keyed by field name or, when the next byte is '[', as an array of its values in field order.
 * Each Field's read callback writes straight into its target, so a fault midway leaves the earlier
 * fields already assigned. The object form marks fields as seen to refuse duplicates, then reports
 * the first missing required field after the closing brace.
 */
#include "json/record.hpp"

#include <fmt/format.h>

namespace nurv::json {
namespace {

// The target is written only on success; on a fault it keeps its previous value.
template <class T>
Status assign(Result<T> value, T& out) {
  if (!value) return std::unexpected(value.error());
  out = std::move(*value);
  return {};
}

// Elements pair with fields by position, and the array may stop early only before trailing
// defaulted fields. Example: fields a (required), b (defaulted), c (optional) with [1]: index is 1
// when the array ends, b is passed over, and missing becomes 2.
Status read_struct_array(Reader& r, std::string_view expected,
                         std::initializer_list<Field> fields) {
  if (auto s = r.begin_array(expected); !s) return s;
  std::optional<std::size_t> missing;
  std::size_t index = 0;
  for (const Field& f : fields) {
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      for (auto it = fields.begin() + index; it != fields.end(); ++it, ++index) {
        if (it->presence != Presence::defaulted) {
          missing = index;
          break;
        }
      }
      break;
    }
    if (auto s = f.read(r); !s) return s;
    ++index;
  }
  // Closing first means surplus elements past the last field fail here as trailing characters, and
  // the length fault is placed after the bracket.
  if (auto s = r.end_array(); !s) return s;
  if (missing) {
    return std::unexpected(
        r.fault(fmt::format("invalid length {}, expected {} with {} element{}", *missing, expected,
                            fields.size(), fields.size() == 1 ? "" : "s")));
  }
  return {};
}

}  // namespace

Status read_value(Reader& r, bool& out) {
  return assign(r.read_bool(), out);
}
Status read_value(Reader& r, std::string& out) {
  return assign(r.read_string(), out);
}
Status read_value(Reader& r, std::uint64_t& out) {
  return assign(r.read_u64(), out);
}
Status read_value(Reader& r, std::uint32_t& out) {
  return assign(r.read_u32(), out);
}
Status read_value(Reader& r, std::uint16_t& out) {
  return assign(r.read_u16(), out);
}
Status read_value(Reader& r, std::uint8_t& out) {
  return assign(r.read_u8(), out);
}
Status read_value(Reader& r, std::int64_t& out) {
  return assign(r.read_i64(), out);
}

Status read_struct(Reader& r, std::string_view expected, std::initializer_list<Field> fields) {
  // peek skips white space, so an array after spaces still takes the array form.
  if (r.peek() == '[') return read_struct_array(r, expected, fields);
  if (auto s = r.begin_object(expected); !s) return s;
  std::vector<bool> seen(fields.size(), false);
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    const Field* match = nullptr;
    std::size_t index = 0;
    for (const Field& f : fields) {
      if (f.key == **key) {
        match = &f;
        break;
      }
      ++index;
    }
    // Checked before read_colon, so the fault is placed right after the key.
    if (match && seen[index]) {
      return std::unexpected(r.fault(fmt::format("duplicate field `{}`", **key)));
    }
    if (auto s = r.read_colon(); !s) return s;
    if (!match) {
      if (auto s = r.skip_value(); !s) return s;
      continue;
    }
    seen[index] = true;
    if (auto s = match->read(r); !s) return s;
  }
  if (auto s = r.end_object(); !s) return s;
  std::size_t index = 0;
  for (const Field& f : fields) {
    if (!seen[index++] && f.presence == Presence::required) {
      return std::unexpected(r.fault(fmt::format("missing field `{}`", f.key)));
    }
  }
  return {};
}

}  // namespace nurv::json
