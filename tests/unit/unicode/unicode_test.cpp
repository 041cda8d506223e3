/*
 * Checks the unicode module's encoding, validation, incomplete-tail detection, lossy decoding,
 * code point counting and white-space handling against fixed tables of strings. Most rows sit at a
 * boundary, where an encoded length changes or a sequence turns ill-formed, so a change to the
 * decoder's ranges shows up as one failing row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "unicode/unicode.hpp"

namespace nurv::unicode {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

// Each row pairs a code point at the edge of an encoded length with its bytes. 0xD7FF and 0xE000
// sit just around the surrogate range, which has no encoding.
TEST(Unicode, EncodesEachLengthAtItsBoundaries) {
  const std::pair<char32_t, std::string> cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xD7FF, "\xed\x9f\xbf"},
      {0xE000, "\xee\x80\x80"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x1F600, "\xf0\x9f\x98\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& [code_point, bytes] : cases) {
    // Starting from x shows that append_utf8 appends to the string rather than replacing it.
    std::string out = "x";
    append_utf8(out, code_point);
    EXPECT_EQ(out, "x" + bytes) << std::hex << static_cast<std::uint32_t>(code_point);
    // ASSERT ends the test on an invalid encoding, since decode_one on those bytes would only add
    // a second, misleading failure.
    ASSERT_TRUE(is_valid_utf8(bytes));
    EXPECT_EQ(decode_one(bytes).code_point, code_point);
  }
}

TEST(Unicode, Validity) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xe2\x82"));          // cut short
}

// incomplete_tail gives how many trailing bytes form the start of a character that more input
// could still finish. It is zero when the text ends on a whole character, or on bytes already
// ill-formed. For example, a followed by two bytes of a three-byte character gives 2.
TEST(Unicode, IncompleteTailIsOnlyAWellFormedStartOfAnUnfinishedSequence) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"abc", 0},
      {"a\xc3", 1},
      {"a\xe2\x82", 2},
      {"a\xf0\x9f\x98", 3},
      {"\xf0\x9f", 2},
      // Whole characters, even when stray continuation bytes follow them.
      {"a\xc3\xa9", 0},
      {"\xf0\x9f\x98\x80", 0},
      {"\xf0\x9f\x98\x80\x80", 0},
      {"\xc3\xa9\x80\x80", 0},
      {"\xe2\x82\xac\x80\x80", 0},
      // Already ill-formed: nothing that follows can complete it.
      {"\xff", 0},
      {"\xc0", 0},
      {"\x80\x80\x80", 0},
      {"\xe0\x80", 0},  // overlong
      {"\xed\xa0", 0},  // surrogate
      {"\xf4\x90", 0},  // above U+10FFFF
      {"\xe2\x82"
       "a",
       0},
  };
  for (const auto& [text, open] : cases) {
    // PrintToString shows the failing row's bytes escaped, since many of them cannot be printed as
    // they are.
    EXPECT_EQ(incomplete_tail(text), open) << testing::PrintToString(text);
  }
}

TEST(Unicode, LossyReplacesEachMaximalInvalidSubpartOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"ok \xc3\xa9", "ok \xc3\xa9"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       std::string("a") + R + "b"},
      {"\xF0\x9F\x98", R},  // truncated four-byte character
      {"\xE2\x82"
       "x",
       std::string(R) + "x"},  // truncated three-byte character
      {"\xe2\x82"
       "A",
       std::string(R) + "A"},
      {"\x82\xAC"
       "abc",
       std::string(R) + R + "abc"},                          // lone continuation bytes
      {"\xE0\x80", std::string(R) + R},                      // overlong lead, then continuation
      {"\xf0\x80", std::string(R) + R},                      // overlong four-byte lead, cut short
      {"\xED\xA0\x80", std::string(R) + R + R},              // encoded surrogate
      {"\xC0\xAF", std::string(R) + R},                      // never-valid lead byte
      {"\xF4\x90\x80\x80", std::string(R) + R + R + R},      // above U+10FFFF
      {"\xF1\x80\x80\xE1\x80\xC0", std::string(R) + R + R},  // WHATWG example
  };
  // Unlike the table in the text tests, this one adds the empty string and an overlong four-byte
  // lead cut short, which yields two replacements.
  for (const auto& [in, out] : cases)
    EXPECT_EQ(to_utf8_lossy(in), out) << testing::PrintToString(in);
}

TEST(Unicode, LossyUtf16ReplacesUnpairedSurrogates) {
  EXPECT_EQ(to_utf8_lossy(u"a\u00e9"), "a\xC3\xA9");
  EXPECT_EQ(to_utf8_lossy(std::u16string{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(to_utf8_lossy(std::u16string{0xD83D, u'x', 0xDE00}), std::string(R) + "x" + R);
}

TEST(Unicode, CountsCodePoints) {
  EXPECT_EQ(count_code_points(""), 0u);
  EXPECT_EQ(count_code_points("abc"), 3u);
  EXPECT_EQ(count_code_points("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), 3u);
  // The invalid byte between a and b counts as one code point, as its single replacement would.
  EXPECT_EQ(count_code_points("a\xff"
                              "b"),
            3u);
}

TEST(Unicode, TrimsAndSplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("  Busy  "), "Busy");
  // Multi-byte white space is trimmed at both ends just like ASCII white space.
  EXPECT_EQ(trim_white_space("\n\t\xc2\xa0x y\xe3\x80\x80\r"), "x y");
  EXPECT_EQ(trim_white_space(" \xe2\x80\xa8 "), "");
  EXPECT_EQ(trim_white_space(""), "");
  // An invalid byte is kept as it is and is never taken for white space.
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");
  // Runs of white space of any kind separate pieces, and leading or trailing runs yield no empty
  // piece.
  const auto pieces = split_white_space("  a \xe2\x80\x83 bc\td ");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "a");
  EXPECT_EQ(pieces[1], "bc");
  EXPECT_EQ(pieces[2], "d");
  EXPECT_TRUE(split_white_space(" \t ").empty());
}

}  // namespace
}  // namespace nurv::unicode
