/*
 * Checks Args, which parses a command's JSON argument text once and then answers typed lookups by
 * key. Parsing refuses anything but an object, or nesting that is too deep. Lookups refuse wrong
 * types and missing required keys, and refuse a duplicated key only when that key is read. Each
 * refusal has the form "invalid args `key` for command `name`: reason", and parse refusals leave
 * out the key.
 */
#include <gtest/gtest.h>

#include "bridge/args.hpp"
#include "platform/env_names.hpp"
#include "support/outcome.hpp"

namespace nurv::bridge {
namespace {

using nurv::testing::error_of;

Args parse(std::string_view json) {
  // Every helper parse uses the command name "testCommand", which the expected error texts below
  // quote.
  auto args = Args::parse("testCommand", json);
  EXPECT_TRUE(args.has_value()) << args.error();
  return *args;
}

TEST(Args, EmptyTextMeansNoArguments) {
  // Empty text is treated like {}, so the default 5000 comes back.
  auto args = parse("");
  EXPECT_EQ(args.optional_u64("graceMs", 5000).value(), 5000u);
}

TEST(Args, RefusesTextThatIsNotAnObject) {
  // "null" is refused even though empty text is accepted; every refusal names the command it was
  // parsed for.
  for (std::string_view text : {"[]", "1", "\"x\"", "{", "null"}) {
    auto args = Args::parse("pauseSidecar", text);
    ASSERT_FALSE(args.has_value()) << text;
    EXPECT_NE(args.error().find("pauseSidecar"), std::string::npos) << args.error();
  }
}

TEST(Args, HandleIsOptionalTextAndNullMeansAbsent) {
  EXPECT_EQ(parse(R"({})").optional_text("handle").value(), std::nullopt);
  // An explicit null counts as absent, the same as a missing key.
  EXPECT_EQ(parse(R"({"handle":null})").optional_text("handle").value(), std::nullopt);
  EXPECT_EQ(parse(R"({"handle":"sidecar-3"})").optional_text("handle").value(), "sidecar-3");
  auto refused = parse(R"({"handle":3})").optional_text("handle");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "invalid args `handle` for command `testCommand`: invalid type: integer `3`, "
            "expected a string");
}

TEST(Args, UnsignedIntegersAreStrict) {
  struct Case {
    std::string_view json;
    std::optional<std::uint64_t> value;  // none: refused
  };
  // Only a plain non-negative integer literal up to 2^64-1 is taken: 2.0 and 1e3 are whole numbers
  // but written as floats and refused, and 2^64 overflows by one.
  const Case cases[] = {
      {R"({})", 5000},
      {R"({"graceMs":null})", 5000},
      {R"({"graceMs":0})", 0},
      {R"({"graceMs":18446744073709551615})", 18446744073709551615u},
      {R"({"graceMs":-1})", std::nullopt},
      {R"({"graceMs":1.5})", std::nullopt},
      {R"({"graceMs":2.0})", std::nullopt},
      {R"({"graceMs":1e3})", std::nullopt},
      {R"({"graceMs":18446744073709551616})", std::nullopt},
      {R"({"graceMs":"100"})", std::nullopt},
      {R"({"graceMs":true})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = parse(c.json).optional_u64("graceMs", 5000);
    if (c.value) {
      ASSERT_TRUE(value.has_value()) << c.json << ": " << value.error();
      EXPECT_EQ(*value, *c.value) << c.json;
    } else {
      ASSERT_FALSE(value.has_value()) << c.json;
      EXPECT_TRUE(value.error().starts_with("invalid args `graceMs` for command `testCommand`: "))
          << value.error();
    }
  }
}

TEST(Args, RequiredKeysNameKeyAndCommand) {
  auto args = parse(R"({"other":1})");
  // A missing required key gives the usual prefix followed by a reason that names the key and
  // command again.
  EXPECT_EQ(error_of(args.required_text("path")),
            "invalid args `path` for command `testCommand`: command testCommand missing required "
            "key path");
  EXPECT_FALSE(args.required_text_map("env").has_value());
  EXPECT_FALSE(args.required_value("policy").has_value());
}

TEST(Args, TextMapTakesOnlyTexts) {
  // A std::map orders by key, so "A" comes first although it was sent second.
  auto map = parse(R"({"env":{"B":"2","A":"1"}})").required_text_map("env");
  ASSERT_TRUE(map.has_value());
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->begin()->first, "A");

  auto refused = parse(R"({"env":{"A":1}})").required_text_map("env");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("`env`"), std::string::npos);
  // A required map refuses null, unlike optional_text, and it refuses arrays.
  EXPECT_FALSE(parse(R"({"env":null})").required_text_map("env").has_value());
  EXPECT_FALSE(parse(R"({"env":["A"]})").required_text_map("env").has_value());
}

TEST(Args, RequiredValueIsTheTextAsSent) {
  // The value keeps its inner spacing exactly as sent; only the whitespace around it is dropped.
  EXPECT_EQ(parse(R"({"policy": {"enabled" : true} })").required_value("policy").value(),
            R"({"enabled" : true})");
  EXPECT_EQ(parse(R"({"policy":null})").required_value("policy").value(), "null");
}

TEST(Args, NestingBeyondTheReaderLimitIsRefusedWhereverItIs) {
  // The argument object is the first of at most 127 levels.
  const auto nested = [](std::size_t depth) {
    // Makes `depth` opening brackets followed by `depth` closing brackets.
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The object plus 126 arrays makes 127 levels, which is accepted; one more array is refused.
  EXPECT_TRUE(Args::parse("c", R"({"x":)" + nested(126) + "}"));
  for (const std::string& text :
       {R"({"x":)" + nested(127) + "}", R"({"env":{"A":)" + nested(200'000) + "}}"}) {
    auto refused = Args::parse("testCommand", text);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(
        "invalid args for command `testCommand`: recursion limit exceeded at line 1 column "))
        << refused.error();
  }
}

TEST(Args, AKeySentTwiceIsRefusedWhenItIsRead) {
  // Parsing accepts both duplicate keys; only reading "policy" fails, "handle" still reads, and
  // "x" is never read so it never fails.
  auto args = parse(R"({"policy":{},"policy":{"enabled":true},"handle":"sidecar-1","x":1,"x":2})");
  EXPECT_EQ(error_of(args.required_value("policy")),
            "invalid args `policy` for command `testCommand`: duplicate field `policy`");
  EXPECT_EQ(args.optional_text("handle").value(), "sidecar-1");
}

TEST(Args, AKeySentTwiceInsideTheEnvironmentIsRefused) {
  for (std::string_view json :
       {R"({"env":{"A":"1","A":"2"}})", R"({"env":{"A":"1","B":"x","A":"1"}})"}) {
    auto refused = parse(json).required_text_map("env");
    ASSERT_FALSE(refused.has_value()) << json;
    EXPECT_EQ(refused.error(), "invalid args `env` for command `testCommand`: duplicate field `A`")
        << json;
  }
}

TEST(Args, EnvironmentNamesOneSystemTakesForOneVariableAreRefusedThere) {
  const std::string_view json = R"({"env":{"Path":"C:\\a","X":"1","PATH":"C:\\b"}})";
  // With the Windows ordering, names that differ only in case are equal, so "PATH" collides with
  // "Path" and the later spelling is named.
  auto refused = parse(json).required_text_map("env", platform::windows_env_name_less);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "invalid args `env` for command `testCommand`: duplicate field `PATH`");

  auto both = parse(json).required_text_map("env", platform::linux_env_name_less);
  ASSERT_TRUE(both.has_value()) << both.error();
  // With the Linux ordering, names are case-sensitive and kept apart; uppercase sorts before
  // lowercase.
  EXPECT_EQ(*both,
            (std::map<std::string, std::string>{{"PATH", "C:\\b"}, {"Path", "C:\\a"}, {"X", "1"}}));
  // Names that differ by more than case are distinct on both.
  auto distinct = parse(R"({"env":{"PATH":"1","PATH_X":"2","path_y":"3"}})")
                      .required_text_map("env", platform::windows_env_name_less);
  ASSERT_TRUE(distinct.has_value()) << distinct.error();
  EXPECT_EQ(distinct->size(), 3u);
}

TEST(Args, UnknownCommandRefusal) {
  EXPECT_EQ(unknown_command_refusal("nope"), "command nope not found");
}

}  // namespace
}  // namespace nurv::bridge
