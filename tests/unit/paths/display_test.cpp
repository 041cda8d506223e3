/*
 * Tests that display_path turns a path into UTF-8 text, replacing units the platform cannot show,
 * and that path_from_utf8 reads UTF-8 text back into a path.
 */
#include <gtest/gtest.h>

#include "paths/display.hpp"

namespace nurv::paths {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

#ifdef _WIN32
// Windows paths are UTF-16: an unpaired surrogate is what cannot be shown.
TEST(DisplayPath, UnpairedSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(display_path(std::filesystem::path(L"C:\\data\\NURV")), "C:\\data\\NURV");
  // A lone high surrogate yields exactly one replacement character, and the rest of the path is
  // kept.
  EXPECT_EQ(display_path(std::filesystem::path(L"C:\\d\\\xD800.log")),
            std::string("C:\\d\\") + R + ".log");
  EXPECT_EQ(display_path(std::filesystem::path(L"C:\\Zo\x00EB")), "C:\\Zo\xC3\xAB");
  EXPECT_EQ(path_from_utf8("C:\\d\\\xC3\xA9"), std::filesystem::path(L"C:\\d\\\x00E9"));
}
#else
TEST(DisplayPath, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(display_path(std::filesystem::path("/data/NURV")), "/data/NURV");
  // A byte that is not valid UTF-8 gives a single replacement character in its place.
  EXPECT_EQ(display_path(std::filesystem::path("/d/\xff.log")), std::string("/d/") + R + ".log");
  // On this platform, valid UTF-8 bytes pass into the path unchanged.
  EXPECT_EQ(path_from_utf8("/d/\xC3\xA9"), std::filesystem::path("/d/\xC3\xA9"));
}
#endif

}  // namespace
}  // namespace nurv::paths
