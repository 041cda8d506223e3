#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paths/credentials.hpp"
#include "support/temp_dir.hpp"

namespace nurv::paths {
namespace {

namespace fs = std::filesystem;

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Files that cannot be removed while the object lives. Windows: each is held open without delete
// sharing. Linux: each is marked immutable, or where that is not allowed (no privilege), their
// folder is made read-only, which stops every user but an administrator.
class Undeletable {
 public:
  explicit Undeletable(std::vector<fs::path> files) : files_(std::move(files)) {
#ifdef _WIN32
    for (const auto& file : files_) {
      handles_.push_back(::CreateFileW(file.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
      held_ = held_ && handles_.back() != INVALID_HANDLE_VALUE;
    }
#else
    for (const auto& file : files_) held_ = set_immutable(file, true) && held_;
    if (!held_ && ::geteuid() != 0) {
      folder_ = files_.front().parent_path();
      held_ = ::chmod(folder_.c_str(), 0500) == 0;
    }
#endif
  }
  ~Undeletable() {
#ifdef _WIN32
    for (HANDLE handle : handles_) {
      if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
#else
    if (!folder_.empty()) ::chmod(folder_.c_str(), 0700);
    for (const auto& file : files_) set_immutable(file, false);
#endif
  }
  Undeletable(const Undeletable&) = delete;
  Undeletable& operator=(const Undeletable&) = delete;

  bool held() const {
    return held_;
  }

 private:
#ifndef _WIN32
  static bool set_immutable(const fs::path& file, bool on) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }
  fs::path folder_;
#else
  std::vector<HANDLE> handles_;
#endif
  std::vector<fs::path> files_;
  bool held_ = true;
};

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
  for (const auto& entry : entries) entry.make(dir / entry.name);

  const auto wiped = wipe_credentials(dir);
  EXPECT_TRUE(wiped) << wiped.error().text;
  EXPECT_FALSE(entry_exists(dir / "device-key.json"));
  EXPECT_FALSE(entry_exists(dir / "refresh-token"));
  for (const auto& entry : entries) {
    // Links need a privilege on Windows (and are missing under Wine): those rows make nothing.
    if (entry.removed) {
      EXPECT_FALSE(entry_exists(dir / entry.name)) << entry.name;
    }
  }
  EXPECT_TRUE(fs::is_directory(dir / "device-key.json.tmp-790"));
  EXPECT_TRUE(fs::exists(dir / "refresh-token.tmp-789" / "inside" / "kept"));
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
  Undeletable stuck({dir / "refresh-token.tmp-5", dir / "device-key.json"});
  if (!stuck.held()) GTEST_SKIP() << "no way to make a file undeletable here";
  const auto wiped = wipe_credentials(dir);
  ASSERT_FALSE(wiped);
  const std::string key = (dir / "device-key.json").string();
  EXPECT_TRUE(wiped.error().text.starts_with("cannot remove " + key + ": ")) << wiped.error().text;
}

}  // namespace
}  // namespace nurv::paths
