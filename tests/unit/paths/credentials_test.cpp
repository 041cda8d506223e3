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

TEST(WipeCredentials, RemovesLeftoversOfCutOffCopiesOfTheCredentials) {
  testing::TempDir tmp;
  const struct {
    const char* name;
    bool removed;
  } files[] = {
      {"device-key.json.tmp-4242", true}, {"refresh-token.tmp-7", true},
      {"policy.json.tmp-4242", false},  // not a credential
      {"device-key.json.tmp-", false},    {"device-key.json.tmp-12x", false},
      {"device-key.json.old", false},
  };
  for (const auto& file : files) std::ofstream(tmp / file.name) << "part of it";
  EXPECT_TRUE(wipe_credentials(tmp.path()));
  for (const auto& file : files) EXPECT_EQ(fs::exists(tmp / file.name), !file.removed) << file.name;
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
