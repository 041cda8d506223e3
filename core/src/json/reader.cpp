/*
 * Reads JSON text incrementally, with the caller driving the grammar. For an object, the caller
 * runs `begin_object`, then `next_key`, `read_colon` and one value read per member, then
 * `end_object`. Arrays use `begin_array`, `next_element` and `end_array`. `pos_` is the single
 * cursor, `first_` marks whether the current container is still before its first entry, and
 * `depth_left_` is the nesting budget spent by every opened container. Numbers become an unsigned,
 * signed or double value, and `skip_value` and `read_raw_value` pass over values without building
 * them. Every error is a `Fault` whose line and column come from its position.
 */
#include "json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "unicode/unicode.hpp"

namespace nurv::json {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kInvalidNumber = "invalid number";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
// These are JSON's four whitespace characters; any other byte ends whitespace skipping.
bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The shape of a number literal that passed the syntax check.
struct Literal {
  // `start` and `end` bound the literal's text in `text_`, sign included.
  std::size_t start = 0, end = 0;
  bool negative = false;
  bool fractional = false;  // has a fraction or an exponent
  bool overflow = false;    // integer digits beyond 64 bits
  // Once `overflow` is set, `significand` stops changing and the literal is converted as a double.
  std::uint64_t significand = 0;
};

// Decimal power of the first non-zero digit of a literal (saturating); decides whether a
// literal outside the double range overflowed or underflowed.
long long leading_power(std::string_view lit) {
  // A leading minus is skipped before counting the integer digits.
  std::size_t i = (lit.front() == '-') ? 1 : 0;
  long long int_digits = 0, first = std::numeric_limits<long long>::min();
  long long position = 0;  // power of the digit at i
  std::size_t j = i;
  while (j < lit.size() && is_digit(lit[j])) ++j, ++int_digits;
  // The first integer digit has power `int_digits - 1`. Positions then fall by one per digit,
  // across the decimal point, up to the exponent. In "0.0001e-320" the 1 sits at power -4, giving
  // -324. In "1e400" the 1 sits at power 0, giving 400.
  position = int_digits - 1;
  for (std::size_t k = i; k < lit.size(); ++k) {
    const char c = lit[k];
    if (c == '.') continue;
    if (c == 'e' || c == 'E') break;
    if (c != '0' && first == std::numeric_limits<long long>::min()) first = position;
    --position;
  }
  // A literal whose digits are all zero has no first non-zero digit and gets the lowest value,
  // which counts as underflow.
  if (first == std::numeric_limits<long long>::min()) return std::numeric_limits<long long>::min();
  long long exponent = 0;
  const auto e = lit.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::size_t k = e + 1;
    const bool minus = lit[k] == '-';
    if (lit[k] == '+' || lit[k] == '-') ++k;
    for (; k < lit.size(); ++k) {
      // The exponent saturates at one billion, so a very long exponent cannot overflow `long
      // long`.
      exponent = std::min<long long>(exponent * 10 + (lit[k] - '0'), 1'000'000'000);
    }
    if (minus) exponent = -exponent;
  }
  return first + exponent;
}

}  // namespace

std::string Fault::text() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string format_double(double value) {
  // Zero is handled on its own, keeping its sign as "-0.0".
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  // Scientific form without a precision gives the shortest digits that round-trip. The rest of the
  // function only moves the decimal point of those digits.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int n = static_cast<int>(digits.size());
  const int k = exp10 - (n - 1);  // value = digits * 10^k
  const int kk = n + k;           // position of the decimal point
  // These are whole numbers up to 16 digits. For 123.0, "1.23e+02" gives digits 123, k 0 and kk 3,
  // producing "123.0".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (n == 1) {
    out += digits;
    out += fmt::format("e{}", kk - 1);
  } else {
    out += digits.substr(0, 1);
    out += '.';
    out += digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

// Integers are shown with their sign and doubles through `format_double`, each in backticks, for
// "invalid type/value" texts.
std::string describe_number(const Number& number) {
  if (const auto* u = std::get_if<std::uint64_t>(&number)) return fmt::format("integer `{}`", *u);
  if (const auto* i = std::get_if<std::int64_t>(&number)) return fmt::format("integer `{}`", *i);
  return fmt::format("floating point `{}`", format_double(std::get<double>(number)));
}

// Escapes byte by byte without decoding UTF-8, so other bytes, valid or not, pass through
// unchanged.
std::string quoted_literal(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          // C1 control characters (U+0080..U+009F)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
          ++i;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

Fault Reader::position_fault(std::string message, std::size_t index) const {
  const std::string_view before = text_.substr(0, index);
  const auto nl = before.rfind('\n');
  const std::size_t start_of_line = nl == std::string_view::npos ? 0 : nl + 1;
  const auto lines = static_cast<std::size_t>(std::count(
      before.begin(), before.begin() + static_cast<std::ptrdiff_t>(start_of_line), '\n'));
  return Fault{std::move(message), 1 + lines, index - start_of_line};
}

// Reports at `pos_`, which after a consumed character is that character's 1-based column.
Fault Reader::fault(std::string message) const {
  return position_fault(std::move(message), pos_);
}

// `pos_ + 1` makes the column that of the character at `pos_` (counted from 1), clamped at the
// text's end.
Fault Reader::peek_fault(std::string message) const {
  return position_fault(std::move(message), std::min(pos_ + 1, text_.size()));
}

// Skipping whitespace moves `pos_`, so every caller that peeks is left at the next significant
// character, or at the end.
std::optional<char> Reader::peek() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return std::nullopt;
  return text_[pos_];
}

// Each expected character is consumed before it is compared, so a mismatch is reported at the
// wrong character itself.
Status Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return std::unexpected(fault(std::string(kEofValue)));
    if (text_[pos_++] != expected) return std::unexpected(fault("expected ident"));
  }
  return {};
}

// The budget is decremented before the check. `end_object`, `end_array` and `skip_value`'s closing
// step give it back, so it bounds the depth of currently open containers.
Status Reader::enter() {
  if (--depth_left_ == 0) return std::unexpected(peek_fault("recursion limit exceeded"));
  return {};
}

// The caller must have peeked a '-' or a digit at `pos_`. Only the grammar is checked while
// scanning, and the value is then chosen from the `Literal` shape.
Result<Number> Reader::parse_number() {
  Literal lit;
  lit.start = pos_;
  if (text_[pos_] == '-') {
    lit.negative = true;
    ++pos_;
  }
  if (pos_ >= text_.size()) return std::unexpected(fault(std::string(kEofValue)));
  const char first = text_[pos_++];
  // A leading zero may not be followed by another digit, so "01" is refused at the 1.
  if (first == '0') {
    if (pos_ < text_.size() && is_digit(text_[pos_])) {
      return std::unexpected(peek_fault(std::string(kInvalidNumber)));
    }
  } else if (first >= '1' && first <= '9') {
    lit.significand = static_cast<std::uint64_t>(first - '0');
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // The check runs before the multiply: `significand * 10 + digit` must stay at most
      // UINT64_MAX. 18446744073709551615 still fits, and one more digit sets `overflow`.
      if (!lit.overflow && lit.significand > (UINT64_MAX - digit) / 10) lit.overflow = true;
      if (!lit.overflow) lit.significand = lit.significand * 10 + digit;
      ++pos_;
    }
  } else {
    return std::unexpected(fault(std::string(kInvalidNumber)));
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    const std::size_t digits_start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    // A point needs at least one digit after it. The text says EOF when the input ends right after
    // the point.
    if (pos_ == digits_start) {
      return std::unexpected(
          peek_fault(std::string(pos_ < text_.size() ? kInvalidNumber : kEofValue)));
    }
    lit.fractional = true;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(fault(std::string(kEofValue)));
    // An exponent needs at least one digit after its optional sign.
    if (!is_digit(text_[pos_++])) return std::unexpected(fault(std::string(kInvalidNumber)));
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    lit.fractional = true;
  }
  lit.end = pos_;

  if (!lit.fractional && !lit.overflow) {
    if (!lit.negative) return Number{lit.significand};
    // A negative integer becomes `int64` when its magnitude is 1 to 2^63; "-9223372036854775808"
    // gives INT64_MIN. "-0" and anything larger in magnitude fall through to a double, so "-0"
    // becomes -0.0.
    if (lit.significand != 0 && lit.significand <= (std::uint64_t{1} << 63)) {
      return Number{static_cast<std::int64_t>(0 - lit.significand)};
    }
  }
  const std::string_view literal = text_.substr(lit.start, lit.end - lit.start);
  double value = 0;
  const auto res = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    // `from_chars` leaves `value` unchanged when out of range, so the case is decided here. A
    // positive leading power is an overflow fault, and anything else is an underflow that becomes
    // a zero with the literal's sign.
    if (leading_power(literal) > 0) return std::unexpected(fault("number out of range"));
    value = lit.negative ? -0.0 : 0.0;
  }
  return Number{value};
}

// Called just after the opening quote. Plain bytes are not copied one by one: `segment` marks the
// start of the current unescaped run, which is appended at the next escape or the closing quote.
Result<std::string> Reader::parse_string_body() {
  std::string out;
  std::size_t segment = pos_;
  // Requires four characters and consumes all four, even when one is not hex. A bad escape is
  // therefore reported after the whole group.
  auto decode_hex = [&]() -> Result<std::uint32_t> {
    if (text_.size() - pos_ < 4) {
      pos_ = text_.size();
      return std::unexpected(fault(std::string(kEofString)));
    }
    std::uint32_t value = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(text_[pos_ + static_cast<std::size_t>(i)]);
      if (h < 0) ok = false;
      value = value * 16 + static_cast<std::uint32_t>(h < 0 ? 0 : h);
    }
    pos_ += 4;
    if (!ok) return std::unexpected(fault("invalid escape"));
    return value;
  };
  while (true) {
    if (pos_ >= text_.size()) return std::unexpected(fault(std::string(kEofString)));
    const char c = text_[pos_];
    if (c == '"') {
      out.append(text_.substr(segment, pos_ - segment));
      ++pos_;
      // The whole result is checked for valid UTF-8 once, which catches both raw invalid bytes
      // copied from the input and escape results.
      if (!unicode::is_valid_utf8(out)) return std::unexpected(fault("invalid unicode code point"));
      return out;
    }
    if (c == '\\') {
      out.append(text_.substr(segment, pos_ - segment));
      ++pos_;
      if (pos_ >= text_.size()) return std::unexpected(fault(std::string(kEofString)));
      const char e = text_[pos_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto first = decode_hex();
          if (!first) return std::unexpected(first.error());
          std::uint32_t cp = *first;
          // A low surrogate with no high surrogate before it is refused.
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::unexpected(fault("lone leading surrogate in hex escape"));
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ >= text_.size()) return std::unexpected(fault(std::string(kEofString)));
            if (text_[pos_] != '\\' || pos_ + 1 >= text_.size() || text_[pos_ + 1] != 'u') {
              pos_ = std::min(pos_ + 1, text_.size());
              return std::unexpected(fault("unexpected end of hex escape"));
            }
            pos_ += 2;
            auto second = decode_hex();
            if (!second) return std::unexpected(second.error());
            if (*second < 0xDC00 || *second > 0xDFFF) {
              return std::unexpected(fault("lone leading surrogate in hex escape"));
            }
            // The pair is combined into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
          }
          unicode::append_utf8(out, cp);
          break;
        }
        default:
          return std::unexpected(fault("invalid escape"));
      }
      segment = pos_;
      continue;
    }
    // Raw control bytes below 0x20 are refused inside strings; they must be escaped.
    if (static_cast<unsigned char>(c) < 0x20) {
      ++pos_;
      return std::unexpected(
          fault("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    ++pos_;
  }
}

// To describe what was found instead, scalars are consumed in full, so the fault position is just
// after them. Arrays and objects are only named and not consumed. Errors inside the found value
// are returned in place of the type fault.
Fault Reader::invalid_type(std::string_view expected) {
  const auto c = peek();
  std::string found;
  if (!c) return peek_fault("expected value");
  switch (*c) {
    case 'n':
      ++pos_;
      if (auto s = parse_ident("ull"); !s) return s.error();
      found = "null";
      break;
    case 't':
      ++pos_;
      if (auto s = parse_ident("rue"); !s) return s.error();
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (auto s = parse_ident("alse"); !s) return s.error();
      found = "boolean `false`";
      break;
    case '"': {
      ++pos_;
      auto s = parse_string_body();
      if (!s) return s.error();
      found = "string " + quoted_literal(*s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (*c == '-' || is_digit(*c)) {
        auto n = parse_number();
        if (!n) return n.error();
        found = describe_number(*n);
      } else {
        return peek_fault("expected value");
      }
  }
  return fault(fmt::format("invalid type: {}, expected {}", found, expected));
}

Result<bool> Reader::read_bool() {
  const auto c = peek();
  // End of input after whitespace is an EOF fault, not a type fault.
  if (!c) return std::unexpected(peek_fault(std::string(kEofValue)));
  if (*c == 't' || *c == 'f') {
    ++pos_;
    if (auto s = parse_ident(*c == 't' ? "rue" : "alse"); !s) return std::unexpected(s.error());
    return *c == 't';
  }
  return std::unexpected(invalid_type("a boolean"));
}

Result<std::string> Reader::read_string() {
  const auto c = peek();
  if (!c) return std::unexpected(peek_fault(std::string(kEofValue)));
  if (*c == '"') {
    ++pos_;
    return parse_string_body();
  }
  return std::unexpected(invalid_type("a string"));
}

Result<bool> Reader::read_null() {
  // Returns false without consuming anything when the next value is not null, so the caller can go
  // on to read the real value.
  if (peek() != 'n') return false;
  ++pos_;
  if (auto s = parse_ident("ull"); !s) return std::unexpected(s.error());
  return true;
}

// Only a non-negative integer up to `max` is accepted. A double is a "type" fault, and a negative
// or too large integer is a "value" fault. For a u8, 300 gives "invalid value: integer `300`,
// expected u8", and 1.5 gives "invalid type: floating point `1.5`, expected u8".
Result<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  const auto c = peek();
  if (!c) return std::unexpected(peek_fault(std::string(kEofValue)));
  if (*c != '-' && !is_digit(*c)) return std::unexpected(invalid_type(expected));
  auto n = parse_number();
  if (!n) return std::unexpected(n.error());
  if (const auto* u = std::get_if<std::uint64_t>(&*n); u && *u <= max) return *u;
  const char* kind = std::holds_alternative<double>(*n) ? "type" : "value";
  return std::unexpected(
      fault(fmt::format("invalid {}: {}, expected {}", kind, describe_number(*n), expected)));
}

// The range check is in `read_unsigned`, so the narrowing cast cannot lose bits.
Result<std::uint32_t> Reader::read_u32() {
  auto v = read_unsigned(UINT32_MAX, "u32");
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint32_t>(*v);
}

Result<std::uint16_t> Reader::read_u16() {
  auto v = read_unsigned(UINT16_MAX, "u16");
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint16_t>(*v);
}

Result<std::uint8_t> Reader::read_u8() {
  auto v = read_unsigned(UINT8_MAX, "u8");
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint8_t>(*v);
}

Result<std::int64_t> Reader::read_i64() {
  const auto c = peek();
  if (!c) return std::unexpected(peek_fault(std::string(kEofValue)));
  if (*c != '-' && !is_digit(*c)) return std::unexpected(invalid_type("i64"));
  auto n = parse_number();
  if (!n) return std::unexpected(n.error());
  // Negative integers arrive as `int64`, while non-negative ones arrive as `uint64` and are
  // accepted up to INT64_MAX.
  if (const auto* i = std::get_if<std::int64_t>(&*n)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&*n); u && *u <= INT64_MAX) {
    return static_cast<std::int64_t>(*u);
  }
  const char* kind = std::holds_alternative<double>(*n) ? "type" : "value";
  return std::unexpected(
      fault(fmt::format("invalid {}: {}, expected i64", kind, describe_number(*n))));
}

Status Reader::begin_object(std::string_view expected) {
  const auto c = peek();
  if (!c) return std::unexpected(peek_fault(std::string(kEofValue)));
  if (*c != '{') return std::unexpected(invalid_type(expected));
  if (auto s = enter(); !s) return s;
  ++pos_;
  // The shared flag marks the new container as before its first key. A nested container overwrites
  // it, and `end_object`/`end_array` reset it to false for the enclosing one.
  first_ = true;
  return {};
}

// Returns nothing, without consuming, when '}' comes next; the caller then calls `end_object`.
// Before the first key, no comma is taken. Before any other key, exactly one comma is required and
// consumed, so "{," fails as "key must be a string", and ",}" fails as a trailing comma.
Result<std::optional<std::string>> Reader::next_key() {
  auto c = peek();
  if (!c) return std::unexpected(peek_fault(std::string(kEofObject)));
  if (*c == '}') return std::nullopt;
  if (*c == ',' && !first_) {
    ++pos_;
    c = peek();
  } else if (first_) {
    first_ = false;
  } else {
    return std::unexpected(peek_fault("expected `,` or `}`"));
  }
  if (!c) return std::unexpected(peek_fault(std::string(kEofValue)));
  if (*c == '"') {
    ++pos_;
    auto key = parse_string_body();
    if (!key) return std::unexpected(key.error());
    return std::optional<std::string>(std::move(*key));
  }
  if (*c == '}') return std::unexpected(peek_fault("trailing comma"));
  return std::unexpected(peek_fault("key must be a string"));
}

Status Reader::read_colon() {
  const auto c = peek();
  if (!c) return std::unexpected(peek_fault(std::string(kEofObject)));
  if (*c != ':') return std::unexpected(peek_fault("expected `:`"));
  ++pos_;
  return {};
}

Status Reader::end_object() {
  const auto c = peek();
  // Cleared even on failure, so that after a nested container closes, the enclosing container's
  // next key or element needs a comma.
  first_ = false;
  if (!c) return std::unexpected(peek_fault(std::string(kEofObject)));
  if (*c == '}') {
    ++pos_;
    // This gives back the budget taken by `enter` in `begin_object`.
    ++depth_left_;
    return {};
  }
  if (*c == ',') return std::unexpected(peek_fault("trailing comma"));
  return std::unexpected(peek_fault("trailing characters"));
}

Status Reader::begin_array(std::string_view expected) {
  const auto c = peek();
  if (!c) return std::unexpected(peek_fault(std::string(kEofValue)));
  if (*c != '[') return std::unexpected(invalid_type(expected));
  if (auto s = enter(); !s) return s;
  ++pos_;
  first_ = true;
  return {};
}

// True means an element follows, and the caller reads it. False means ']' is next, and it is left
// for `end_array` to consume.
Result<bool> Reader::next_element() {
  auto c = peek();
  if (!c) return std::unexpected(peek_fault(std::string(kEofList)));
  if (*c == ']') return false;
  if (*c == ',' && !first_) {
    ++pos_;
    c = peek();
  } else if (first_) {
    first_ = false;
  } else {
    return std::unexpected(peek_fault("expected `,` or `]`"));
  }
  if (!c) return std::unexpected(peek_fault(std::string(kEofValue)));
  if (*c == ']') return std::unexpected(peek_fault("trailing comma"));
  return true;
}

Status Reader::end_array() {
  const auto c = peek();
  first_ = false;
  if (!c) return std::unexpected(peek_fault(std::string(kEofList)));
  if (*c == ']') {
    ++pos_;
    ++depth_left_;
    return {};
  }
  // The comma is consumed so that the fault position falls on what follows it. That position names
  // a trailing comma when ']' comes next.
  if (*c == ',') {
    ++pos_;
    const auto after = peek();
    return std::unexpected(peek_fault(after == ']' ? "trailing comma" : "trailing characters"));
  }
  return std::unexpected(peek_fault("trailing characters"));
}

Status Reader::skip_value() {
  // Iterative, so that deep nesting in an ignored value cannot exhaust the stack.
  std::vector<char> frames;
  // Each pass reads one value or one opening bracket, then closes finished containers and moves
  // past the separator. Inside an object, it also reads the next key and colon. For "[1,{}]", the
  // passes open '[', read 1 and the comma, open '{' and close it at once, then close '[' with the
  // stack empty.
  while (true) {
    auto c = peek();
    if (!c) return std::unexpected(peek_fault(std::string(kEofValue)));
    bool opened = false;
    switch (*c) {
      case 'n':
        ++pos_;
        if (auto s = parse_ident("ull"); !s) return s;
        break;
      case 't':
        ++pos_;
        if (auto s = parse_ident("rue"); !s) return s;
        break;
      case 'f':
        ++pos_;
        if (auto s = parse_ident("alse"); !s) return s;
        break;
      case '"': {
        ++pos_;
        if (auto s = parse_string_body(); !s) return std::unexpected(s.error());
        break;
      }
      case '[':
      case '{':
        // Skipped containers spend and return the same depth budget as read ones.
        if (auto s = enter(); !s) return s;
        frames.push_back(*c);
        ++pos_;
        opened = true;
        break;
      default:
        if (*c == '-' || is_digit(*c)) {
          if (auto n = parse_number(); !n) return std::unexpected(n.error());
        } else {
          return std::unexpected(peek_fault("expected value"));
        }
    }
    // After a value (or an opening bracket): close finished containers, then find the place
    // of the next value.
    bool accept_comma = !opened;
    // Right after an opening bracket, no comma is needed, so an empty container closes at once and
    // its first value needs no separator.
    while (true) {
      if (frames.empty()) return {};
      const char frame = frames.back();
      c = peek();
      if (!c) return std::unexpected(peek_fault(std::string(frame == '[' ? kEofList : kEofObject)));
      // Closing a container counts as a finished value of the enclosing one, so a comma is then
      // expected there.
      if ((frame == '[' && *c == ']') || (frame == '{' && *c == '}')) {
        ++pos_;
        ++depth_left_;
        frames.pop_back();
        accept_comma = true;
        continue;
      }
      if (accept_comma) {
        if (*c != ',') {
          return std::unexpected(
              peek_fault(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
        }
        ++pos_;
      }
      break;
    }
    // In an object, the next key and its colon are consumed here so that the next pass reads the
    // member's value.
    if (frames.back() == '{') {
      const auto k = peek();
      if (!k) return std::unexpected(peek_fault(std::string(kEofObject)));
      if (*k != '"') return std::unexpected(peek_fault("key must be a string"));
      ++pos_;
      if (auto s = parse_string_body(); !s) return std::unexpected(s.error());
      if (auto s = read_colon(); !s) return s;
    }
  }
}

Result<std::string_view> Reader::read_raw_value() {
  // Leading whitespace is skipped first, so the returned view starts at the value's first
  // character. The view points into `text_`.
  peek();
  const std::size_t start = pos_;
  if (auto s = skip_value(); !s) return std::unexpected(s.error());
  return text_.substr(start, pos_ - start);
}

Status Reader::finish() {
  // Only whitespace may remain after the last value.
  if (peek()) return std::unexpected(peek_fault("trailing characters"));
  return {};
}

}  // namespace nurv::json
