// Linux: the data folder, its logs and the files this program writes or copies there are its
// user's alone, whatever the umask (or the copied file) lets others see by default.

#ifndef _WIN32
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "paths/layout.hpp"
#include "paths/migration.hpp"
#include "platform/append_file.hpp"
#include "policy/policy_file.hpp"
#include "support/temp_dir.hpp"

namespace nurv::paths {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class PrivateData : public ::testing::Test {
 protected:
  void SetUp() override { previous_umask_ = ::umask(022); }
  void TearDown() override { ::umask(previous_umask_); }

  testing::TempDir tmp;
  mode_t previous_umask_ = 022;
};

TEST_F(PrivateData, TheDataFolderItsLogsAndOurFilesAreForTheOwnerOnly) {
  const fs::path dir = tmp / "share" / "NURV";
  ASSERT_TRUE(ensure_layout(dir));
  ASSERT_TRUE(policy::write_policy(dir, policy::Policy{}));
  const fs::path log = log_path(dir, 1);
  ASSERT_TRUE(platform::AppendFile::open(log));
  const fs::path migrated = tmp / "migrated" / "NURV";
  ASSERT_TRUE(migrate_legacy_session(tmp / "no-legacy", migrated));

  const struct {
    fs::path path;
    unsigned mode;
  } cases[] = {
      {dir, 0700},
      {logs_dir(dir), 0700},
      {policy_path(dir), 0600},
      {log, 0600},
      {migrated, 0700},
      {model_cache_dir(dir), 0700},
      // Parents keep the usual rights.
      {tmp / "share", 0755},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mode_of(c.path), c.mode) << c.path;
  }
}

// With a umask that lets everyone write, no other user may plant models or logs either.
TEST_F(PrivateData, TheLayoutsFoldersAreForTheOwnerOnlyUnderAnOpenUmask) {
  ::umask(0);
  const fs::path dir = tmp / "NURV";
  ASSERT_TRUE(ensure_layout(dir));
  for (const auto& folder : {dir, model_cache_dir(dir), logs_dir(dir)}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
}

TEST_F(PrivateData, FilesCopiedFromTheLegacyFolderAreForTheOwnerOnly) {
  const fs::path legacy = tmp / "Tarnek";
  fs::create_directories(legacy);
  const char* names[] = {"device-key.json", "refresh-token", "policy.json"};
  for (const char* name : names) {
    std::ofstream(legacy / name) << "old";
    fs::permissions(legacy / name, fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::others_read);
  }
  const fs::path fresh = tmp / "NURV";
  ASSERT_TRUE(migrate_legacy_session(legacy, fresh));
  for (const char* name : names) {
    EXPECT_EQ(mode_of(fresh / name), 0600u) << name;
    EXPECT_EQ(mode_of(legacy / name), 0644u) << name;  // the source stays as it was
  }
}

}  // namespace
}  // namespace nurv::paths
#endif
