#pragma once
// Files that cannot be removed while an object lives, for tests of what a failed removal leaves.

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

#include <filesystem>
#include <utility>
#include <vector>

namespace nurv::testing {

// Files that cannot be removed while the object lives. Windows: each is held open without delete
// sharing. Linux: each is marked immutable, or where that is not allowed (no privilege), their
// folder is made read-only, which stops every user but an administrator.
class Undeletable {
 public:
  explicit Undeletable(std::vector<std::filesystem::path> files) : files_(std::move(files)) {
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
  // Whether only the files are held, not the folder around them (in which others may then still
  // be written and removed).
  bool files_only() const {
#ifdef _WIN32
    return true;
#else
    return folder_.empty();
#endif
  }

 private:
#ifndef _WIN32
  static bool set_immutable(const std::filesystem::path& file, bool on) {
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
  std::filesystem::path folder_;
#else
  std::vector<HANDLE> handles_;
#endif
  std::vector<std::filesystem::path> files_;
  bool held_ = true;
};

}  // namespace nurv::testing
