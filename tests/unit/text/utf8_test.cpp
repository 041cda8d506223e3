/*
 * Checks the lossy decoders in text: invalid UTF-8 and unpaired UTF-16 surrogates come out as
 * U+FFFD, and valid text comes out unchanged.
 */
#include <gtest/gtest.h>

#include "text/utf8.hpp"

namespace nurv::text {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpartOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       std::string("a") + R + "b"},
      {"\xF0\x9F\x98", R},  // truncated four-byte character
      {"\xE2\x82"
       "x",
       std::string(R) + "x"},  // truncated three-byte character
      {"\x82\xAC"
       "abc",
       std::string(R) + R + "abc"},                          // lone continuation bytes
      {"\xE0\x80", std::string(R) + R},                      // overlong lead, then continuation
      {"\xED\xA0\x80", std::string(R) + R + R},              // encoded surrogate
      {"\xC0\xAF", std::string(R) + R},                      // never-valid lead byte
      {"\xF4\x90\x80\x80", std::string(R) + R + R + R},      // above U+10FFFF
      {"\xF1\x80\x80\xE1\x80\xC0", std::string(R) + R + R},  // WHATWG example
  };
  // Bytes that could still begin a valid character form one subpart with one replacement, so a
  // truncated character yields one R. Bytes that no valid character can hold each get their own,
  // so an encoded surrogate yields three.
  for (const auto& [in, out] : cases) EXPECT_EQ(lossy_utf8(in), out);
}

TEST(LossyUtf16, ReplacesUnpairedSurrogates) {
  EXPECT_EQ(lossy_utf16(u"a\u00e9"), "a\xC3\xA9");
  EXPECT_EQ(lossy_utf16(std::u16string{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
  // Putting x between the two halves keeps them from pairing, so each becomes one replacement.
  EXPECT_EQ(lossy_utf16(std::u16string{0xD83D, u'x', 0xDE00}), std::string(R) + "x" + R);
}

}  // namespace
}  // namespace nurv::text
