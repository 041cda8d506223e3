#include <gtest/gtest.h>

#include "unicode/unicode.hpp"

namespace nurv::unicode {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpartOnceAsLogTailsNeed) {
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
  for (const auto& [in, out] : cases) EXPECT_EQ(to_utf8_lossy(in), out);
}

}  // namespace
}  // namespace nurv::unicode
