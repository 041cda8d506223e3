/*
 * Tests the fixed entry names inside the data folder, the naming of a launch's log file, and
 * ensure_layout. ensure_layout creates the folder with `model-cache` and `logs`, succeeds again on
 * an existing tree, and reports the first failure it meets.
 */
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "paths/layout.hpp"
#include "support/temp_dir.hpp"

namespace nurv::paths {
namespace {

namespace fs = std::filesystem;

TEST(Layout, EntryPaths) {
  const fs::path dir = "/data/NURV";
  EXPECT_EQ(policy_path(dir), dir / "policy.json");
  EXPECT_EQ(device_key_path(dir), dir / "device-key.json");
  EXPECT_EQ(refresh_token_path(dir), dir / "refresh-token");
  EXPECT_EQ(model_cache_dir(dir), dir / "model-cache");
  EXPECT_EQ(logs_dir(dir), dir / "logs");
}

TEST(Layout, LogPathNamesTheLaunchWithUnixMilliseconds) {
  const fs::path path = log_path("/data/NURV", 3);
  EXPECT_EQ(path.parent_path(), fs::path("/data/NURV/logs"));
  // The name needs 13 digits of milliseconds that do not start with 0, followed by the launch
  // number given as the second argument.
  EXPECT_TRUE(
      std::regex_match(path.filename().string(), std::regex(R"(sidecar-[1-9]\d{12}-3\.log)")))
      << path;
  // log_path only builds a name and creates nothing.
  EXPECT_FALSE(fs::exists(path));
}

TEST(Layout, EnsureLayoutCreatesFoldersAndIsRepeatable) {
  testing::TempDir tmp;
  const fs::path dir = tmp / "a" / "NURV";
  ASSERT_TRUE(ensure_layout(dir));
  EXPECT_TRUE(fs::is_directory(dir / "model-cache"));
  EXPECT_TRUE(fs::is_directory(dir / "logs"));
  // A second call on the tree it already made must also succeed.
  EXPECT_TRUE(ensure_layout(dir));
}

TEST(Layout, EnsureLayoutReportsTheFirstFailure) {
  testing::TempDir tmp;
  { std::ofstream(tmp / "file") << "x"; }
  auto made = ensure_layout(tmp / "file" / "NURV");
  ASSERT_FALSE(made);
  // A regular file standing in for a parent folder gives not_a_directory, which is checked by
  // error code rather than by text.
  EXPECT_TRUE(made.error().is(std::errc::not_a_directory)) << made.error().text;

  // A file where a layout folder belongs stops the sequence; earlier folders stay.
  const fs::path dir = tmp / "NURV";
  fs::create_directories(dir);
  { std::ofstream(dir / "logs") << "x"; }
  EXPECT_FALSE(ensure_layout(dir));
  // `model-cache` exists, so it is created before `logs`, and the failure on `logs` does not undo
  // it.
  EXPECT_TRUE(fs::is_directory(dir / "model-cache"));
}

}  // namespace
}  // namespace nurv::paths
