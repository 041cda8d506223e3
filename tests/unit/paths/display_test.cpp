#include <gtest/gtest.h>

#include "paths/display.hpp"

namespace nurv::paths {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

TEST(DisplayPath, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(display_path(std::filesystem::path("/data/NURV")), "/data/NURV");
  EXPECT_EQ(display_path(std::filesystem::path("/d/\xff.log")), std::string("/d/") + R + ".log");
  EXPECT_EQ(path_from_utf8("/d/\xC3\xA9"), std::filesystem::path("/d/\xC3\xA9"));
}

}  // namespace
}  // namespace nurv::paths
