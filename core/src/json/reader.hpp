#pragma once
// Strict JSON reader: a cursor over one JSON text that reads exactly the types a record
// asks for and reports the first fault with its line and column.
//
// Most callers only need record.hpp (read_struct, field, read_document). The cursor is for
// hand-written readers:
//
//   json::Reader r(text);
//   auto name = r.read_string();          // "invalid type: ..., expected a string" otherwise
//   if (!name) return std::unexpected(name.error());
//   if (auto done = r.finish(); !done) ...  // only white space may follow
//
// Fault texts: "missing field `x`", "duplicate field `x`", "invalid type: <found>, expected
// <what>", "invalid value: <found>, expected <what>", "trailing characters", "EOF while
// parsing a value", ...; Fault::text() appends " at line L column C" (1-based line,
// column = bytes of that line read so far).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace nurv::json {

struct Fault {
  std::string message;  // without the position
  std::size_t line = 0;
  std::size_t column = 0;

  // message + " at line L column C"
  std::string text() const;
};

template <class T>
using Result = std::expected<T, Fault>;
using Status = std::expected<void, Fault>;

// A JSON number as the reader sees it: a non-negative integer, a negative integer, or a
// number with a fraction or exponent (also an integer too large for 64 bits, or "-0").
using Number = std::variant<std::uint64_t, std::int64_t, double>;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips white space; the next byte, or nothing at the end of the text.
  std::optional<char> peek();

  // Scalars. Anything of another JSON type is "invalid type: ..., expected <what>";
  // integers out of range are "invalid value: integer `n`, expected <what>".
  Result<bool> read_bool();
  Result<std::string> read_string();
  Result<std::uint64_t> read_u64() { return read_unsigned(UINT64_MAX, "u64"); }
  Result<std::uint32_t> read_u32();
  Result<std::uint16_t> read_u16();
  Result<std::uint8_t> read_u8();
  Result<std::int64_t> read_i64();
  // Consumes a null and answers true; answers false (consuming nothing) before any other value.
  Result<bool> read_null();

  // Objects: begin_object, then next_key until it answers nothing, then end_object.
  // Between next_key and the value, call read_colon.
  Status begin_object(std::string_view expected);  // "invalid type: ..., expected <expected>"
  Result<std::optional<std::string>> next_key();
  Status read_colon();
  Status end_object();

  // Arrays: begin_array, then next_element (true while an element follows), then end_array.
  // end_array refuses surplus elements with "trailing characters".
  Status begin_array(std::string_view expected);
  Result<bool> next_element();
  Status end_array();

  // Reads and checks any JSON value, keeping nothing (for unknown keys). Nesting counts
  // towards the same depth limit as the typed reads.
  Status skip_value();
  // Reads and checks any JSON value like skip_value; gives its text (without the white space
  // around it), for a reader that takes the value later.
  Result<std::string_view> read_raw_value();
  // Only white space may follow the value.
  Status finish();

  // Builds the type fault for the value that follows, consuming it when it is a scalar.
  Fault invalid_type(std::string_view expected);
  // A fault at the current position (after the last byte read) or at the next byte.
  Fault fault(std::string message) const;
  Fault peek_fault(std::string message) const;

 private:
  Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
  Result<Number> parse_number();
  Result<Number> parse_number_tail(bool negative, std::uint64_t significand, std::size_t start);
  Result<std::string> parse_string_body();  // after the opening quote
  Status parse_ident(std::string_view rest);
  Status enter();
  Fault position_fault(std::string message, std::size_t index) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_left_ = 128;
  bool first_ = false;  // no key or element read yet in the innermost open container
};

// "floating point `2.0`", "integer `-1`": the found-value part of a type or value fault.
std::string describe_number(const Number& number);
// Shortest text that reads back as the same double: 2.0, 0.001, 1e-7, 1.8446744073709552e19.
std::string format_double(double value);
// A text between double quotes with \" \\ \t \r \n \0 escaped and other control characters
// written as \u{hex}: how faults quote a found string.
std::string quoted_literal(std::string_view text);

}  // namespace nurv::json
