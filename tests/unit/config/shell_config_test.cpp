/*
 * Checks that every icon named in the shell configuration exists under the source tree and that
 * three of them have the expected pixel sizes.
 */
#include <cstdint>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "config/shell_config.hpp"

namespace nurv::config {
namespace {

// Width and height from a PNG file's header; 0 when the file is missing or not a PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char header[24] = {};
  // A file shorter than 24 bytes fails the read and reads as 0 by 0.
  if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return {0, 0};
  // Bytes 1 to 3 of a PNG signature spell PNG; byte 0 is not checked.
  if (header[1] != 'P' || header[2] != 'N' || header[3] != 'G') return {0, 0};
  auto be32 = [&](int at) {
    return std::uint32_t{header[at]} << 24 | std::uint32_t{header[at + 1]} << 16 |
           std::uint32_t{header[at + 2]} << 8 | header[at + 3];
  };
  // Width and height are the big-endian 32-bit words at offsets 16 and 20, inside the IHDR chunk.
  return {be32(16), be32(20)};
}

TEST(ShellConfig, EveryListedIconExistsInTheRepository) {
  for (std::string_view icon : kShellConfig.bundle.icons) {
    std::ifstream file(std::string(NURV_SOURCE_DIR) + "/" + std::string(icon), std::ios::binary);
    EXPECT_TRUE(file.good()) << icon;
  }
  const std::string icons = std::string(NURV_SOURCE_DIR) + "/icons/";
  EXPECT_EQ(png_size(icons + "32x32.png"), std::make_pair(32u, 32u));
  EXPECT_EQ(png_size(icons + "128x128.png"), std::make_pair(128u, 128u));
  // The @2x icon is twice the 128 size, so 256 by 256.
  EXPECT_EQ(png_size(icons + "128x128@2x.png"), std::make_pair(256u, 256u));
}

}  // namespace
}  // namespace nurv::config
