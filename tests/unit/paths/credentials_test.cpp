/*
 * Tests wipe_credentials on temporary folders. It removes `device-key.json` and `refresh-token`
 * and succeeds when they are already gone. It also removes leftovers named as a credential plus
 * `.tmp-` and digits, but only when they are files or links. Unrelated files, folders and link
 * targets stay. When a removal fails, the call still attempts the others and reports "cannot
 * remove <path>: ", naming a credential ahead of a leftover.
 */
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "paths/credentials.hpp"
#include "support/temp_dir.hpp"
#include "support/undeletable.hpp"

namespace nurv::paths {
namespace {

namespace fs = std::filesystem;

// symlink_status inspects a link itself rather than its target, so a dangling link still counts as
// existing. The error_code overload keeps a failed lookup from throwing.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

TEST(WipeCredentials, RemovesBothFilesAndToleratesMissingOnes) {
  testing::TempDir tmp;
  // Wiping a folder that holds no credentials must still succeed.
  EXPECT_TRUE(wipe_credentials(tmp.path()));
  std::ofstream(tmp / "device-key.json") << "k";
  std::ofstream(tmp / "refresh-token") << "t";
  std::ofstream(tmp / "recovery-code") << "c";
  EXPECT_TRUE(wipe_credentials(tmp.path()));
  EXPECT_FALSE(fs::exists(tmp / "device-key.json"));
  EXPECT_FALSE(fs::exists(tmp / "refresh-token"));
  // `recovery-code` is not one of the two credentials, so it stays.
  EXPECT_TRUE(fs::exists(tmp / "recovery-code"));
}

// A leftover name needs at least one digit after `.tmp-` and nothing else. An empty suffix, `12x`
// and `.old` all stay, as does a temporary copy of the policy file.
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
  // A non-empty folder under the credential's name cannot be removed as a file, which forces a
  // failure for that one entry.
  fs::create_directories(tmp / "refresh-token" / "inside");  // cannot be removed as a file
  std::ofstream(tmp / "device-key.json") << "k";
  auto wiped = wipe_credentials(tmp.path());
  ASSERT_FALSE(wiped);
  EXPECT_TRUE(
      wiped.error().text.starts_with("cannot remove " + (tmp / "refresh-token").string() + ": "))
      << wiped.error().text;
  // The failure on `refresh-token` does not stop `device-key.json` from being removed.
  EXPECT_FALSE(fs::exists(tmp / "device-key.json"));
}

// Only files and links are leftovers: a link goes as a link and its target stays; folders named
// like leftovers stay too, and do not make the wipe fail.
TEST(WipeCredentials, LeftoversAreFilesAndLinksNeverFolders) {
  testing::TempDir tmp;
  const fs::path dir = tmp / "NURV";
  fs::create_directories(tmp / "target-folder");
  std::ofstream(tmp / "target-folder" / "model.bin") << "kept";
  std::ofstream(tmp / "target-file") << "kept";
  fs::create_directories(dir);
  std::ofstream(dir / "device-key.json") << "k";
  std::ofstream(dir / "refresh-token") << "t";

  const auto make_file = [](const fs::path& at) { std::ofstream(at) << "part of it"; };
  const auto make_folder = [](const fs::path& at) { fs::create_directories(at); };
  const auto make_full_folder = [](const fs::path& at) {
    fs::create_directories(at / "inside");
    std::ofstream(at / "inside" / "kept") << "kept";
  };
  // The error_code overloads mean that a link which cannot be created leaves nothing behind. That
  // row's removal check then passes, because no entry exists.
  const auto link_to = [](fs::path target, bool folder) {
    return [target, folder](const fs::path& at) {
      std::error_code ec;
      if (folder) {
        fs::create_directory_symlink(target, at, ec);
      } else {
        fs::create_symlink(target, at, ec);
      }
    };
  };
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool removed;
  } entries[] = {
      {"refresh-token.tmp-5", make_file, true},
      {"device-key.json.tmp-790", make_folder, false},
      {"refresh-token.tmp-789", make_full_folder, false},
      {"device-key.json.tmp-11", link_to(tmp / "target-file", false), true},
      {"refresh-token.tmp-12", link_to(tmp / "target-folder", true), true},
      {"device-key.json.tmp-13", link_to(tmp / "nowhere", false), true},
  };
  // Each row creates its entry inside `dir`, next to both credentials.
  for (const auto& entry : entries) entry.make(dir / entry.name);

  const auto wiped = wipe_credentials(dir);
  // Folders named like leftovers neither count as failures nor block success.
  EXPECT_TRUE(wiped) << wiped.error().text;
  EXPECT_FALSE(entry_exists(dir / "device-key.json"));
  EXPECT_FALSE(entry_exists(dir / "refresh-token"));
  for (const auto& entry : entries) {
    // Links need a privilege on Windows (and are missing under Wine): those rows make nothing.
    if (entry.removed) {
      EXPECT_FALSE(entry_exists(dir / entry.name)) << entry.name;
    }
  }
  // An empty folder and a folder with contents both survive under leftover names.
  EXPECT_TRUE(fs::is_directory(dir / "device-key.json.tmp-790"));
  EXPECT_TRUE(fs::exists(dir / "refresh-token.tmp-789" / "inside" / "kept"));
  // Removing a link never touches what it points at.
  EXPECT_TRUE(fs::exists(tmp / "target-file"));
  EXPECT_TRUE(fs::exists(tmp / "target-folder" / "model.bin"));
}

// A key that stays is what the user must hear about, not the leftover of a cut-off copy.
TEST(WipeCredentials, AnUndeletableKeyIsNamedAheadOfAnUndeletableLeftover) {
  testing::TempDir tmp;
  const fs::path dir = tmp / "NURV";
  fs::create_directories(dir);
  std::ofstream(dir / "device-key.json") << "k";
  std::ofstream(dir / "refresh-token.tmp-5") << "part of it";
  // Both the leftover and the key are made undeletable, so two removals fail and the test can
  // check which one the message names.
  testing::Undeletable stuck({dir / "refresh-token.tmp-5", dir / "device-key.json"});
  // The test is skipped where Undeletable cannot hold the files.
  if (!stuck.held()) GTEST_SKIP() << "no way to make a file undeletable here";
  const auto wiped = wipe_credentials(dir);
  ASSERT_FALSE(wiped);
  const std::string key = (dir / "device-key.json").string();
  // Although the leftover also failed, the key's path is the one named.
  EXPECT_TRUE(wiped.error().text.starts_with("cannot remove " + key + ": ")) << wiped.error().text;
}

}  // namespace
}  // namespace nurv::paths
