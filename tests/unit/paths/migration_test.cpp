/*
 * Tests migrate_legacy_session and resolve_data_dir_from against a fresh temporary folder that
 * holds a new and a legacy data folder. The copy takes the session files from the legacy folder,
 * never overwrites a file the new folder already has, and returns the names it copied in its own
 * fixed order. A failed copy rolls back what the call made and reports an error. The resolver then
 * keeps the new folder, or falls back to the legacy one with a warning that quotes that error.
 * Leftovers named with a ".tmp-" suffix mark a copy that was broken off; they are removed and
 * never taken for the wallet.
 */
#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy_copy_run.hpp"
#include "paths/file_io.hpp"
#include "paths/migration.hpp"
#include "support/temp_dir.hpp"

namespace nurv::paths {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, so a test can place a file deep inside folders that do not
// exist yet.
void put(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// A file that cannot be read yields "<missing>", so a failed EXPECT_EQ prints a readable value
// instead of needing a check of its own.
std::string get(const fs::path& file) {
  return read_file(file).value_or("<missing>");
}

class Migration : public ::testing::Test {
 protected:
  // Declared before fresh and legacy, which are built from it; members start in the order they are
  // declared, so it must stay first.
  testing::TempDir tmp;
  fs::path fresh = tmp / "NURV";
  fs::path legacy = tmp / "Tarnek";

  // The three files the copy takes; any other file in the legacy folder, such as recovery-code,
  // stays behind.
  void put_legacy_session() {
    put(legacy / "device-key.json", "old key");
    put(legacy / "refresh-token", "old token");
    put(legacy / "policy.json", "old policy");
  }
};

TEST_F(Migration, CopiesTheLegacySessionIntoAMissingFolder) {
  put_legacy_session();
  put(legacy / "recovery-code", "code");
  auto copied = migrate_legacy_session(legacy, fresh);
  ASSERT_TRUE(copied) << copied.error().text;
  // The names come in copy order, not sorted.
  EXPECT_EQ(*copied, (std::vector<std::string>{"device-key.json", "refresh-token", "policy.json"}));
  EXPECT_EQ(get(fresh / "refresh-token"), "old token");
  EXPECT_FALSE(fs::exists(fresh / "recovery-code"));
  EXPECT_EQ(get(legacy / "device-key.json"), "old key");  // the source stays

  const auto resolution = resolve_data_dir_from(fresh, legacy);
  EXPECT_EQ(resolution.path, fresh);
  EXPECT_FALSE(resolution.warning);
  EXPECT_FALSE(resolution.legacy_fallback);
}

// A refresh token alone marks the new folder as in use, so nothing is copied into it.
TEST_F(Migration, NewFolderWithARefreshTokenIsUsedWithoutCopying) {
  put_legacy_session();
  put(fresh / "refresh-token", "new token");
  const auto resolution = resolve_data_dir_from(fresh, legacy);
  EXPECT_EQ(resolution.path, fresh);
  EXPECT_FALSE(resolution.legacy_fallback);
  EXPECT_FALSE(fs::exists(fresh / "device-key.json"));
  EXPECT_FALSE(fs::exists(fresh / "policy.json"));
}

TEST_F(Migration, NeitherFolderExists) {
  const auto resolution = resolve_data_dir_from(fresh, legacy);
  EXPECT_EQ(resolution.path, fresh);
  EXPECT_FALSE(resolution.warning);
  EXPECT_FALSE(resolution.legacy_fallback);
  // With nothing to copy, the new folder is still made, and left empty.
  EXPECT_TRUE(fs::is_directory(fresh));
  EXPECT_TRUE(fs::is_empty(fresh));
  EXPECT_FALSE(fs::exists(legacy));
}

TEST_F(Migration, ExistingFilesAreNeverOverwritten) {
  put_legacy_session();
  put(fresh / "policy.json", "new policy");
  auto copied = migrate_legacy_session(legacy, fresh);
  ASSERT_TRUE(copied);
  // policy.json already exists in the new folder, so it is skipped and left out of the list.
  EXPECT_EQ(*copied, (std::vector<std::string>{"device-key.json", "refresh-token"}));
  EXPECT_EQ(get(fresh / "policy.json"), "new policy");
}

TEST_F(Migration, AFailedCopyRollsBackAndFallsBackToTheLegacyFolder) {
  put(legacy / "device-key.json", "old key");
  // The copy of device-key.json succeeds before this one fails, which is what makes the rollback
  // matter.
  fs::create_directories(legacy / "refresh-token");  // exists, but cannot be copied as a file
  put(legacy / "policy.json", "old policy");

  auto copied = migrate_legacy_session(legacy, fresh);
  ASSERT_FALSE(copied);
  // Only the prefix is fixed; the system's reason that follows varies by platform.
  EXPECT_TRUE(copied.error().text.starts_with("cannot copy " + (legacy / "refresh-token").string() +
                                              " to " + (fresh / "refresh-token").string() + ": "))
      << copied.error().text;
  EXPECT_FALSE(fs::exists(fresh));  // made by this call and empty again, so removed

  const auto resolution = resolve_data_dir_from(fresh, legacy);
  EXPECT_EQ(resolution.path, legacy);
  EXPECT_TRUE(resolution.legacy_fallback);
  ASSERT_TRUE(resolution.warning);
  EXPECT_EQ(*resolution.warning,
            "NURV could not copy the Tarnek wallet from " + legacy.string() + " (" +
                copied.error().text +
                "). The existing wallet in the Tarnek folder is still in use, so do not uninstall "
                "Tarnek Worker until the copy succeeds. Close Tarnek Worker and restart NURV to "
                "retry.");
  EXPECT_EQ(get(legacy / "device-key.json"), "old key");
  EXPECT_EQ(get(legacy / "policy.json"), "old policy");
}

TEST_F(Migration, APartialCopyLeftByACrashIsNotTakenForTheWallet) {
  put_legacy_session();
  // The suffixes mark copies that were broken off; they must not count as a session in the new
  // folder.
  put(fresh / "device-key.json.tmp-4242", "old k");  // a copy that a power cut broke off
  put(fresh / "refresh-token.tmp-17", "old t");
  const auto resolution = resolve_data_dir_from(fresh, legacy);
  EXPECT_EQ(resolution.path, fresh);
  EXPECT_FALSE(resolution.warning);
  EXPECT_EQ(get(fresh / "device-key.json"), "old key");
  // The later attempt removes what the broken one left.
  EXPECT_FALSE(fs::exists(fresh / "device-key.json.tmp-4242"));
  EXPECT_FALSE(fs::exists(fresh / "refresh-token.tmp-17"));
}

TEST_F(Migration, LeftoversOfABrokenCopyGoEvenWhenThereIsNothingToCopy) {
  put(fresh / "device-key.json.tmp-4242", "old k");
  auto copied = migrate_legacy_session(legacy, fresh);
  ASSERT_TRUE(copied) << copied.error().text;
  EXPECT_TRUE(copied->empty());
  EXPECT_FALSE(fs::exists(fresh / "device-key.json.tmp-4242"));
}

#ifndef _WIN32
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Migration, AFileTakesItsNameOnlyOnceItIsWhole) {
  // A start dies by a signal (its limit on a file's size reached) half way through writing the
  // copy of the key, where a crash could end it.
  put_legacy_session();
  // This is 8 + 2000 + 2 = 2010 bytes, so a limit of 1024 bytes stops the copy about half way.
  const std::string key = "{\"key\":\"" + std::string(2000, 'k') + "\"}";
  put(legacy / "device-key.json", key);
  auto process = runs::start(fresh, legacy, "file-size-limit:1024");
  // Expects death by SIGXFSZ, reported as 128 plus the signal number.
  EXPECT_EQ(runs::exit_status(process, "the start that dies half way"), 128 + SIGXFSZ);
  std::vector<std::string> halves;
  for (const auto& entry : fs::directory_iterator(fresh)) {
    // A file holding exactly the first 1024 bytes is the copy that was broken off.
    if (get(entry.path()) == key.substr(0, 1024))
      halves.push_back(entry.path().filename().string());
  }
  // It must sit under a name other than device-key.json, or the crash would look like a finished
  // key.
  EXPECT_EQ(halves.size(), 1u) << "the copy never wrote part of the key";
  EXPECT_FALSE(fs::exists(fresh / "device-key.json")) << "a crash now leaves a partial wallet";

  auto copied = migrate_legacy_session(legacy, fresh);
  ASSERT_TRUE(copied) << copied.error().text;
  EXPECT_EQ(get(fresh / "device-key.json"), key);
  // Only the three final names remain, because the second run deletes the broken-off file.
  EXPECT_EQ(names_in(fresh),
            (std::vector<std::string>{"device-key.json", "policy.json", "refresh-token"}));
  EXPECT_EQ(fs::status(fresh / "device-key.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}
#endif

// Rollback removes only what the call added, so a folder that held a file before is kept with that
// file.
TEST_F(Migration, RollbackKeepsAFolderThatExistedBefore) {
  put(legacy / "device-key.json", "old key");
  fs::create_directories(legacy / "refresh-token");
  put(fresh / "note", "mine");
  ASSERT_FALSE(migrate_legacy_session(legacy, fresh));
  EXPECT_FALSE(fs::exists(fresh / "device-key.json"));
  EXPECT_EQ(get(fresh / "note"), "mine");
}

TEST_F(Migration, UncreatableNewFolderFallsBackWithTheCreationError) {
  // A regular file in the path makes creating the folder below it fail with not_a_directory.
  put(tmp / "file", "x");
  const fs::path blocked = tmp / "file" / "NURV";
  auto copied = migrate_legacy_session(legacy, blocked);
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().is(std::errc::not_a_directory));

  // The fallback happens even though the legacy folder does not exist, and the warning still
  // quotes the error.
  const auto resolution = resolve_data_dir_from(blocked, legacy);  // legacy does not exist
  EXPECT_EQ(resolution.path, legacy);
  EXPECT_TRUE(resolution.legacy_fallback);
  ASSERT_TRUE(resolution.warning);
  EXPECT_NE(resolution.warning->find("(" + copied.error().text + ")"), std::string::npos);
}

}  // namespace
}  // namespace nurv::paths
