// Linux: a saved policy survives a power cut. The new file's content reaches the disk before it
// is renamed over the old one, and the folder's record of the rename after that. The test sees
// every fsync of this process by defining fsync here, ahead of the C library's.

#ifndef _WIN32
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "paths/layout.hpp"
#include "platform/process_id.hpp"
#include "policy/policy_file.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// One fsync: the path of what was flushed and, for a folder, the names it held at that moment.
struct Sync {
  std::string path;
  std::vector<std::string> entries;
};

std::mutex syncs_mutex;
bool recording = false;
std::vector<Sync> syncs;

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  {
    std::lock_guard lock(syncs_mutex);
    if (recording) {
      std::error_code ec;
      Sync sync{fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string(), {}};
      for (auto it = fs::directory_iterator(sync.path, ec); !ec && it != fs::directory_iterator();
           it.increment(ec)) {
        sync.entries.push_back(it->path().filename().string());
      }
      syncs.push_back(std::move(sync));
    }
  }
  return real(fd);
}

namespace nurv::policy {
namespace {

std::vector<Sync> syncs_during(const std::function<void()>& action) {
  {
    std::lock_guard lock(syncs_mutex);
    syncs.clear();
    recording = true;
  }
  action();
  std::lock_guard lock(syncs_mutex);
  recording = false;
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

}  // namespace
}  // namespace nurv::policy
#endif
