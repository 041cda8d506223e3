/*
 * Tests the JSON reader by binding two test records field by field through read_struct, each field
 * with a presence rule, and then reading whole texts with read_document. Most checks compare the
 * exact fault text, including line and column, so a change in wording or in the reported position
 * fails here. The records are read both as objects keyed by name and as arrays that list values in
 * the order the fields are bound. Map reading, the double formatter and the literal quoter are
 * also covered, since their output appears inside fault texts.
 */
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/record.hpp"

namespace nurv::json {
namespace {

// Nested record that reaches Sample only through its optional `inner` field.
struct Inner {
  std::string name;
  // Each element is range-checked as u8, so 256 or -1 fails. A JSON null leaves it empty.
  std::optional<std::vector<std::uint8_t>> days;
};

// The member initializers are what defaulted fields keep when their key is absent: `text` stays
// "default" and `small` stays 7.
struct Sample {
  bool flag = false;
  std::string text = "default";
  std::uint64_t count = 0;
  std::uint32_t small = 7;
  std::int64_t amount = 0;
  std::optional<std::string> note;
  std::optional<Inner> inner;
};

// `name` must appear, while `days` may be missing or null. An empty object therefore fails on
// `name`, at the column of the closing brace.
Status read_value(Reader& r, Inner& v) {
  return read_struct(
      r, "struct Inner",
      {field("name", Presence::required, v.name), field("days", Presence::optional, v.days)});
}

// The order of this list is the order of the array form: flag, text, count, small, amount, note,
// inner. Only `flag` and `count` are required. The "struct Sample" text is the name that appears
// in "expected struct Sample" faults.
Status read_value(Reader& r, Sample& v) {
  return read_struct(r, "struct Sample",
                     {
                         field("flag", Presence::required, v.flag),
                         field("text", Presence::defaulted, v.text),
                         field("count", Presence::required, v.count),
                         field("small", Presence::defaulted, v.small),
                         field("amount", Presence::defaulted, v.amount),
                         field("note", Presence::optional, v.note),
                         field("inner", Presence::defaulted, v.inner),
                     });
}

// Folds success into the string "ok" so that passing and failing inputs can be compared as one
// string each.
std::string fault_of(std::string_view text) {
  auto result = read_document<Sample>(text);
  return result ? std::string("ok") : result.error().text();
}

// One input with the exact fault text it must produce.
struct FaultCase {
  const char* input;
  const char* expected;
};

TEST(JsonRecord, FaultTextsAndPositions) {
  // The column points at the last character read when the fault is found. For example,
  // `{"count":1}` is 11 characters long, so the missing `flag` is reported at column 11, the
  // closing brace. Numbers keep their kind from the text: `-0`, `2e3` and integers too large for
  // u64 are read as floating point and rejected as the wrong type, while `-1` is an integer of the
  // wrong value.
  const FaultCase cases[] = {
      {R"({"count":1})", "missing field `flag` at line 1 column 11"},
      {R"({})", "missing field `flag` at line 1 column 2"},
      {R"({"flag":true,"flag":false,"count":1})", "duplicate field `flag` at line 1 column 19"},
      {R"({"flag":true,"count":1,"count":1})", "duplicate field `count` at line 1 column 30"},
      {R"({"flag":null,"count":1})", "invalid type: null, expected a boolean at line 1 column 12"},
      {R"({"flag":1,"count":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 9"},
      {R"({"flag":true,"count":2.0})",
       "invalid type: floating point `2.0`, expected u64 at line 1 column 24"},
      {R"({"flag":true,"count":2e3})",
       "invalid type: floating point `2000.0`, expected u64 at line 1 column 24"},
      {R"({"flag":true,"count":2E+3})",
       "invalid type: floating point `2000.0`, expected u64 at line 1 column 25"},
      {R"({"flag":true,"count":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 23"},
      {R"({"flag":true,"count":-0})",
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 23"},
      {R"({"flag":true,"count":"2"})",
       "invalid type: string \"2\", expected u64 at line 1 column 24"},
      {R"({"flag":true,"count":null})", "invalid type: null, expected u64 at line 1 column 25"},
      {R"({"flag":true,"count":[1]})", "invalid type: sequence, expected u64 at line 1 column 21"},
      {R"({"flag":true,"count":{}})", "invalid type: map, expected u64 at line 1 column 21"},
      {R"({"flag":true,"count":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 41"},
      {R"({"flag":true,"count":1,"small":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 41"},
      {R"({"flag":true,"count":1,"amount":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 51"},
      {R"({"flag":true,"count":1,"amount":-9223372036854775809})",
       "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 52"},
      {R"({"flag":true,"count":1,"amount":1.5})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 35"},
      {R"({"flag":true,"count":1,"text":null})",
       "invalid type: null, expected a string at line 1 column 34"},
      {R"({"flag":true,"count":1,"inner":5})",
       "invalid type: integer `5`, expected struct Inner at line 1 column 32"},
      {R"({"flag":true,"count":1,"inner":{}})", "missing field `name` at line 1 column 33"},
      {R"({"flag":true,"count":1,"inner":{"name":"a","days":[1,256]}})",
       "invalid value: integer `256`, expected u8 at line 1 column 56"},
      {R"({"flag":true,"count":1,"inner":{"name":"a","days":[-1]}})",
       "invalid value: integer `-1`, expected u8 at line 1 column 53"},
      {R"({"flag":true,"count":1,"inner":{"name":"a","days":"1"}})",
       "invalid type: string \"1\", expected a sequence at line 1 column 53"},
      {R"({"flag":true,"count":1} x)", "trailing characters at line 1 column 25"},
      {R"({"flag":true,"count":1}{})", "trailing characters at line 1 column 24"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected struct Sample at line 1 column 4"},
      {"{\n  \"flag\": true,\n  \"count\": -1\n}",
       "invalid value: integer `-1`, expected u64 at line 3 column 13"},
      // The array form: values in field order, defaults for missing trailing values.
      {"[true]", "invalid length 2, expected struct Sample with 7 elements at line 1 column 6"},
      {R"([true,"t",5])",
       "invalid length 5, expected struct Sample with 7 elements at line 1 column 12"},
      {R"([true,"t",5,1,2,null,null,3])", "trailing characters at line 1 column 27"},
      {R"([true,"t",5,1,2,null,null,])", "trailing comma at line 1 column 27"},
      // Syntax faults.
      {R"({"flag":true,})", "trailing comma at line 1 column 14"},
      {R"({"flag" true})", "expected `:` at line 1 column 9"},
      {R"({"flag":tru})", "expected ident at line 1 column 12"},
      {R"({"flag":true)", "EOF while parsing an object at line 1 column 12"},
      {R"({"flag":true "count":1})", "expected `,` or `}` at line 1 column 14"},
      {R"({flag:true})", "key must be a string at line 1 column 2"},
      {R"({"flag":true,"count":01})", "invalid number at line 1 column 23"},
      {R"({"flag":true,"count":1.})", "invalid number at line 1 column 24"},
      {R"({"flag":true,"count":1e})", "invalid number at line 1 column 24"},
      {R"({"flag":true,"count":-})", "invalid number at line 1 column 23"},
      {R"({"flag":true,"count":1e400})", "number out of range at line 1 column 26"},
      {R"({"flag":true,"count":1e-400})",
       "invalid type: floating point `0.0`, expected u64 at line 1 column 27"},
      {R"({"flag":true,"text":"a)", "EOF while parsing a string at line 1 column 22"},
      {"{\"flag\":true,\"text\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 23"},
      {R"({"flag":true,"text":"\x"})", "invalid escape at line 1 column 23"},
      {R"({"flag":true,"text":"\udc00"})",
       "lone leading surrogate in hex escape at line 1 column 27"},
      {"{\"flag\":true,\"text\":\"\xff\"}", "invalid unicode code point at line 1 column 23"},
      // Unknown keys: skipped, but their values must still be JSON.
      {R"({"x":[1,],"flag":true,"count":1})", "expected value at line 1 column 9"},
      {R"({"x":{"a" 1},"flag":true,"count":1})", "expected `:` at line 1 column 11"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":{"a":1)", "EOF while parsing an object at line 1 column 11"},
  };
  // EXPECT rather than ASSERT lets every case run, and the streamed input names the row that
  // differs.
  for (const auto& c : cases) {
    EXPECT_EQ(fault_of(c.input), c.expected) << "input: " << c.input;
  }
}

// "Flag" differs from "flag" only in case, so it is an unknown key and is skipped even though its
// value is not a boolean. The `x` value is skipped however deeply it nests. `count` and `amount`
// sit at the limits of u64 and i64.
TEST(JsonRecord, ReadsObjectFormWithDefaultsOptionalsAndUnknownKeys) {
  auto r = read_document<Sample>(R"( {"Flag":1,"x":{"a":[1,{"b":null}],"c":"d\u0022"},
    "count":18446744073709551615,"flag":true,"amount":-9223372036854775808,"note":null,
    "inner":{"days":null,"name":"\u00e9\ud83d\ude00\n\"\\\/"}} )");
  // On failure, the reader's fault text is printed.
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->flag);
  // `text` never appears, so it keeps its initializer.
  EXPECT_EQ(r->text, "default");
  EXPECT_EQ(r->count, UINT64_MAX);
  EXPECT_EQ(r->small, 7u);
  EXPECT_EQ(r->amount, INT64_MIN);
  // An explicit null for an optional field leaves it empty.
  EXPECT_FALSE(r->note);
  ASSERT_TRUE(r->inner);
  EXPECT_EQ(r->inner->name, "\xc3\xa9\xf0\x9f\x98\x80\n\"\\/");
  EXPECT_FALSE(r->inner->days);
}

TEST(JsonRecord, KeysAreMatchedAfterDecodingEscapes) {
  auto r = read_document<Sample>(R"({"fl\u0061g":true,"count":3,"note":"n"})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->note, "n");
}

// `inner` is itself given in array form, so the positional form applies at every level of nesting.
TEST(JsonRecord, ReadsArrayForm) {
  auto r = read_document<Sample>(R"([true,"t",5,1,-2,"n",["a",[1,2]]])");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text, "t");
  EXPECT_EQ(r->count, 5u);
  EXPECT_EQ(r->small, 1u);
  EXPECT_EQ(r->amount, -2);
  EXPECT_EQ(r->note, "n");
  ASSERT_TRUE(r->inner && r->inner->days);
  EXPECT_EQ(*r->inner->days, (std::vector<std::uint8_t>{1, 2}));
}

TEST(JsonRecord, DeepNestingInAnUnknownValueIsAFaultNotACrash) {
  // An ignored value counts towards the same depth limit: the record is level 1 of 127.
  const std::string deep = R"({"x":)" + std::string(200000, '[');
  // The object is level 1 and each `[` adds one level. With a limit of 127 levels, the 127th `[`
  // exceeds it: 5 characters of `{"x":` plus 127 gives column 132. The fault arrives long before
  // the 200000 brackets are consumed.
  EXPECT_EQ(fault_of(deep), "recursion limit exceeded at line 1 column 132");
  // An object plus 126 arrays is exactly 127 levels, which is still accepted.
  EXPECT_EQ(fault_of(R"({"flag":true,"count":1,"x":)" + std::string(126, '[') +
                     std::string(126, ']') + "}"),
            "ok");
}

// A map accepts any string key and checks each value as u32. A duplicate key is refused just as a
// duplicate struct field is.
TEST(JsonRecord, ReadsMaps) {
  auto r = read_document<std::map<std::string, std::uint32_t>>(R"({"b":2,"a":1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at("a"), 1u);
  EXPECT_EQ(r->at("b"), 2u);
  auto bad = read_document<std::map<std::string, std::uint32_t>>("[]");
  ASSERT_FALSE(bad);
  // For the top-level sequence, the fault is reported at column 0, before any character is
  // consumed.
  EXPECT_EQ(bad.error().text(), "invalid type: sequence, expected a map at line 1 column 0");
  auto twice = read_document<std::map<std::string, std::uint32_t>>(R"({"a":1,"b":2,"a":1})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text(), "duplicate field `a` at line 1 column 16");
}

// Whole numbers keep a trailing ".0", and exponents are written without "+" or ".0". The switch
// happens between 1e15 and 1e16 for large values and between 1.25e-5 and 1.25e-6 for small ones.
// These are the same texts the reader puts into its "floating point" faults.
TEST(JsonText, FormatsDoublesAsShortestRoundTrip) {
  const std::pair<double, const char*> cases[] = {
      {2.0, "2.0"},
      {2000.0, "2000.0"},
      {1.5, "1.5"},
      {0.001, "0.001"},
      {1e-7, "1e-7"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.25e-5, "0.0000125"},
      {1.25e-6, "1.25e-6"},
      {-2.5, "-2.5"},
      {1.8446744073709552e19, "1.8446744073709552e19"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_double(value), text);
}

TEST(JsonText, QuotesLiteralsWithEscapes) {
  EXPECT_EQ(quoted_literal("7:00"), "\"7:00\"");
  EXPECT_EQ(quoted_literal("a\"b\\c\t\n\r"), R"("a\"b\\c\t\n\r")");
  EXPECT_EQ(quoted_literal(std::string("\x01\x7f", 2)), R"("\u{1}\u{7f}")");
  EXPECT_EQ(quoted_literal(std::string("\0", 1)), R"("\0")");
  EXPECT_EQ(quoted_literal("\xc3\xa9"), "\"\xc3\xa9\"");
}

}  // namespace
}  // namespace nurv::json
