#include <gtest/gtest.h>

#include "paths/display.hpp"

namespace nurv::paths {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

TEST(LossyUtf16, ReplacesUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_utf8_lossy(u"a\u00e9"), "a\xC3\xA9");
  EXPECT_EQ(utf16_to_utf8_lossy(std::u16string{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16_to_utf8_lossy(std::u16string{0xD83D, u'x', 0xDE00}), std::string(R) + "x" + R);
}

TEST(DisplayPath, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(display_path(std::filesystem::path("/data/NURV")), "/data/NURV");
  EXPECT_EQ(display_path(std::filesystem::path("/d/\xff.log")), std::string("/d/") + R + ".log");
  EXPECT_EQ(path_from_utf8("/d/\xC3\xA9"), std::filesystem::path("/d/\xC3\xA9"));
}

}  // namespace
}  // namespace nurv::paths
