#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "paths/file_io.hpp"
#include "paths/migration.hpp"
#include "support/temp_dir.hpp"

namespace nurv::paths {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

std::string get(const fs::path& file) {
  return read_file(file).value_or("<missing>");
}

class Migration : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path fresh = tmp / "NURV";
  fs::path legacy = tmp / "Tarnek";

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
  EXPECT_EQ(*copied, (std::vector<std::string>{"device-key.json", "refresh-token", "policy.json"}));
  EXPECT_EQ(get(fresh / "refresh-token"), "old token");
  EXPECT_FALSE(fs::exists(fresh / "recovery-code"));
  EXPECT_EQ(get(legacy / "device-key.json"), "old key");  // the source stays

  const auto resolution = resolve_data_dir_from(fresh, legacy);
  EXPECT_EQ(resolution.path, fresh);
  EXPECT_FALSE(resolution.warning);
  EXPECT_FALSE(resolution.legacy_fallback);
}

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
  EXPECT_TRUE(fs::is_directory(fresh));
  EXPECT_TRUE(fs::is_empty(fresh));
  EXPECT_FALSE(fs::exists(legacy));
}

TEST_F(Migration, ExistingFilesAreNeverOverwritten) {
  put_legacy_session();
  put(fresh / "policy.json", "new policy");
  auto copied = migrate_legacy_session(legacy, fresh);
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, (std::vector<std::string>{"device-key.json", "refresh-token"}));
  EXPECT_EQ(get(fresh / "policy.json"), "new policy");
}

TEST_F(Migration, AFailedCopyRollsBackAndFallsBackToTheLegacyFolder) {
  put(legacy / "device-key.json", "old key");
  fs::create_directories(legacy / "refresh-token");  // exists, but cannot be copied as a file
  put(legacy / "policy.json", "old policy");

  auto copied = migrate_legacy_session(legacy, fresh);
  ASSERT_FALSE(copied);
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
  // The legacy key is a pipe, so the test holds the copy half way, where a crash could end it.
  put_legacy_session();
  const fs::path key = legacy / "device-key.json";
  fs::remove(key);
  ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
  auto migrating =
      std::async(std::launch::async, [&] { return migrate_legacy_session(legacy, fresh); });

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto before_deadline = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::chrono::steady_clock::now() < deadline;
  };
  int writer = -1;  // opened once the copy has opened the pipe for reading
  while ((writer = ::open(key.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
         before_deadline()) {
  }
  ASSERT_GE(writer, 0) << "the copy never read the key";
  const std::string half = "{\"key\":";
  ASSERT_EQ(::write(writer, half.data(), half.size()), static_cast<ssize_t>(half.size()));
  const auto holds_half = [&] {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fresh, ec)) {
      if (get(entry.path()) == half) return true;
    }
    return false;
  };
  while (!holds_half() && before_deadline()) {
  }
  EXPECT_TRUE(holds_half());
  EXPECT_FALSE(fs::exists(fresh / "device-key.json")) << "a crash now leaves a partial wallet";

  const std::string rest = "\"old\"}";
  EXPECT_EQ(::write(writer, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ::close(writer);
  auto copied = migrating.get();
  ASSERT_TRUE(copied) << copied.error().text;
  EXPECT_EQ(get(fresh / "device-key.json"), half + rest);
  EXPECT_EQ(names_in(fresh),
            (std::vector<std::string>{"device-key.json", "policy.json", "refresh-token"}));
  EXPECT_EQ(fs::status(fresh / "device-key.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}
#endif

TEST_F(Migration, RollbackKeepsAFolderThatExistedBefore) {
  put(legacy / "device-key.json", "old key");
  fs::create_directories(legacy / "refresh-token");
  put(fresh / "note", "mine");
  ASSERT_FALSE(migrate_legacy_session(legacy, fresh));
  EXPECT_FALSE(fs::exists(fresh / "device-key.json"));
  EXPECT_EQ(get(fresh / "note"), "mine");
}

TEST_F(Migration, UncreatableNewFolderFallsBackWithTheCreationError) {
  put(tmp / "file", "x");
  const fs::path blocked = tmp / "file" / "NURV";
  auto copied = migrate_legacy_session(legacy, blocked);
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().is(std::errc::not_a_directory));

  const auto resolution = resolve_data_dir_from(blocked, legacy);  // legacy does not exist
  EXPECT_EQ(resolution.path, legacy);
  EXPECT_TRUE(resolution.legacy_fallback);
  ASSERT_TRUE(resolution.warning);
  EXPECT_NE(resolution.warning->find("(" + copied.error().text + ")"), std::string::npos);
}

}  // namespace
}  // namespace nurv::paths
