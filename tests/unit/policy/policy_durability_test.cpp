// Linux: a saved policy survives a power cut. The new file's content reaches the disk before it
// is renamed over the old one, and the folder's record of the rename after that. The same holds
// for the copy from the previous product's folder, whose record of the copy in progress reaches
// the disk before the first file, says what each file was copied as before the file takes its
// name, and goes only after the last; a revoke marks that record on the disk before it removes
// anything. The test sees every fsync of this process by defining fsync here, ahead of the C
// library's.

#ifndef _WIN32
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http/loopback_server.hpp"
#include "paths/layout.hpp"
#include "paths/migration.hpp"
#include "platform/process_id.hpp"
#include "policy/policy_file.hpp"
#include "revoke/revoke.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// One fsync: the path of what was flushed, for a folder the names it held at that moment, and
// what the test's probe noted then.
struct Sync {
  std::string path;
  std::vector<std::string> entries;
  std::string noted;
};

std::mutex syncs_mutex;
bool recording = false;
std::vector<Sync> syncs;
std::function<std::string()> probe;

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  {
    std::lock_guard lock(syncs_mutex);
    if (recording) {
      std::error_code ec;
      Sync sync{fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string(), {}, {}};
      for (auto it = fs::directory_iterator(sync.path, ec); !ec && it != fs::directory_iterator();
           it.increment(ec)) {
        sync.entries.push_back(it->path().filename().string());
      }
      if (probe) sync.noted = probe();
      syncs.push_back(std::move(sync));
    }
  }
  return real(fd);
}

namespace nurv::policy {
namespace {

std::vector<Sync> syncs_during(const std::function<void()>& action,
                               std::function<std::string()> noting = {}) {
  {
    std::lock_guard lock(syncs_mutex);
    syncs.clear();
    recording = true;
    probe = std::move(noting);
  }
  action();
  std::lock_guard lock(syncs_mutex);
  recording = false;
  probe = nullptr;
  return syncs;
}

TEST(PolicyDurability, TheFileIsFlushedBeforeTheRenameAndTheFolderAfterIt) {
  testing::TempDir tmp;
  const fs::path dir = tmp / "NURV";
  ASSERT_TRUE(paths::ensure_layout(dir));
  const fs::path folder = fs::canonical(dir);
  const std::string temporary = fmt::format("policy.json.tmp-{}", platform::current_process_id());

  // Saved twice: first with no settings file yet, then over the existing one.
  for (int save = 0; save < 2; ++save) {
    SCOPED_TRACE(save);
    const auto seen = syncs_during([&] { ASSERT_TRUE(write_policy(dir, Policy{})); });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, (folder / temporary).string());
    EXPECT_EQ(seen[1].path, folder.string());
    const auto& names = seen[1].entries;
    EXPECT_NE(std::find(names.begin(), names.end(), "policy.json"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), temporary), names.end());
  }
}

TEST(MigrationDurability, TheRecordIsOnTheDiskBeforeTheFirstFileAndGoesAfterTheLast) {
  testing::TempDir tmp;
  const fs::path legacy = tmp / "Tarnek";
  fs::create_directories(legacy);
  const std::vector<std::string> files{"device-key.json", "refresh-token", "policy.json"};
  for (const auto& name : files) std::ofstream(legacy / name) << "old " << name;
  const fs::path dir = tmp / "NURV";
  fs::create_directories(dir);
  const fs::path folder = fs::canonical(dir);
  const std::string record = paths::kCopyRecordName;
  const auto temporary = [](const std::string& name) {
    return fmt::format("{}.tmp-{}", name, platform::current_process_id());
  };

  const auto seen = syncs_during([&] { ASSERT_TRUE(paths::migrate_legacy_session(legacy, dir)); });
  std::vector<std::string> paths;
  for (const auto& sync : seen) paths.push_back(sync.path);
  // The record, written whole and renamed into place; then for each file its copy, whole, and
  // the record saying what it was copied as, on the disk before the copy takes its name.
  std::vector<std::string> expected{(folder / temporary(record)).string(), folder.string()};
  for (const auto& name : files) {
    for (const auto& flushed : {temporary(name), temporary(record)}) {
      expected.push_back((folder / flushed).string());
    }
    expected.push_back(folder.string());
  }
  expected.push_back(folder.string());
  EXPECT_EQ(paths, expected);
  if (seen.size() != expected.size()) return;
  EXPECT_EQ(seen[1].entries, std::vector<std::string>{record});
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const auto& entries = seen[4 + 3 * i].entries;
    EXPECT_NE(std::ranges::find(entries, record), entries.end());
    EXPECT_NE(std::ranges::find(entries, temporary(files[i])), entries.end());
    EXPECT_EQ(std::ranges::find(entries, files[i]), entries.end());
  }
  auto last = seen.back().entries;
  std::sort(last.begin(), last.end());
  EXPECT_EQ(last,
            (std::vector<std::string>{"device-key.json", record, "policy.json", "refresh-token"}));
  EXPECT_FALSE(fs::exists(dir / record));
}

// A revoke while the run uses the previous product's folder marks the unsettled copy in the new
// folder before it removes anything, here or there: the marked record is on the disk while every
// file of the copy and the previous product's credentials are still there.
TEST(MigrationDurability, ARevokeMarksTheCopyOnTheDiskBeforeItRemovesAnything) {
  testing::TempDir tmp;
  const fs::path legacy = tmp / "Tarnek";
  const fs::path dir = tmp / "NURV";
  fs::create_directories(legacy);
  fs::create_directories(dir);
  for (const std::string name : {"device-key.json", "refresh-token", "policy.json"}) {
    std::ofstream(legacy / name) << "old " << name;
  }
  const std::string record = paths::kCopyRecordName;
  std::ofstream(dir / record) << "device-key.json\nrefresh-token\npolicy.json\n";
  std::ofstream(dir / "device-key.json") << "old device-key.json";
  std::ofstream(dir / "refresh-token.tmp-42") << "old refr";
  const fs::path folder = fs::canonical(dir);
  const auto legacy_credentials = [&] {
    return std::string(fs::exists(legacy / "device-key.json") ? "key" : "") +
           (fs::exists(legacy / "refresh-token") ? " token" : "");
  };

  testing_support::LoopbackServer worker("HTTP/1.1 200 OK\r\n\r\n{\"revoked\":true}");
  const auto seen = syncs_during(
      [&] {
        const auto revoked = revoke_worker(
            legacy, worker.port(), "tok", std::chrono::seconds(20), [] {}, dir);
        EXPECT_TRUE(revoked) << revoked.error().message;
      },
      legacy_credentials);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].path,
            (folder / fmt::format("{}.tmp-{}", record, platform::current_process_id())).string());
  EXPECT_EQ(seen[1].path, folder.string());
  auto entries = seen[1].entries;
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"device-key.json", record, "refresh-token.tmp-42"}));
  EXPECT_EQ(seen[1].noted, "key token");
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_FALSE(fs::exists(legacy / "device-key.json"));
}

}  // namespace
}  // namespace nurv::policy
#endif
