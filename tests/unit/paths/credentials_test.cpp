#include <fstream>

#include <gtest/gtest.h>

#include "paths/credentials.hpp"
#include "support/temp_dir.hpp"

namespace nurv::paths {
namespace {

namespace fs = std::filesystem;

TEST(WipeCredentials, RemovesBothFilesAndToleratesMissingOnes) {
  testing::TempDir tmp;
  EXPECT_TRUE(wipe_credentials(tmp.path()));
  std::ofstream(tmp / "device-key.json") << "k";
  std::ofstream(tmp / "refresh-token") << "t";
  std::ofstream(tmp / "recovery-code") << "c";
  EXPECT_TRUE(wipe_credentials(tmp.path()));
  EXPECT_FALSE(fs::exists(tmp / "device-key.json"));
  EXPECT_FALSE(fs::exists(tmp / "refresh-token"));
  EXPECT_TRUE(fs::exists(tmp / "recovery-code"));
}

TEST(WipeCredentials, AFailureNamesTheFileAndTheOtherIsStillRemoved) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "refresh-token" / "inside");  // cannot be removed as a file
  std::ofstream(tmp / "device-key.json") << "k";
  auto wiped = wipe_credentials(tmp.path());
  ASSERT_FALSE(wiped);
  EXPECT_TRUE(
      wiped.error().text.starts_with("cannot remove " + (tmp / "refresh-token").string() + ": "))
      << wiped.error().text;
  EXPECT_FALSE(fs::exists(tmp / "device-key.json"));
}

}  // namespace
}  // namespace nurv::paths
