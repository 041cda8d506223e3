/*
 * ByteFile on Linux over a file descriptor. Both openers for reading go through open_regular_fd,
 * which opens first and then checks the open object with fstat, so the check and the reads concern
 * the same file. location and folder_location both name the opened object through its
 * /proc/self/fd link, so a file's place and a folder's compare like with like. Reads, writes and
 * fsync retry when a signal interrupts them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "platform/byte_file.hpp"

namespace nurv::platform {

namespace {

// The place of an open file or folder as the system names it (absolute, links resolved).
std::expected<std::filesystem::path, SystemError> final_path(int fd) {
  // The kernel shows each open descriptor as a link under /proc/self/fd whose target is the
  // object's current absolute path.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length < 0) return std::unexpected(last_system_error());
  // readlink adds no terminating zero and silently cuts a long target; a result filling all 4096
  // bytes may have been cut, so it is refused rather than returned short.
  if (static_cast<std::size_t>(length) == target.size()) {
    return std::unexpected(system_error_from_os(ENAMETOOLONG));
  }
  target.resize(static_cast<std::size_t>(length));
  return std::filesystem::path(target);
}

// Opens a file for reading with the given flags added, refusing at once whatever is not a
// regular file; answers the descriptor. O_NONBLOCK: opening a FIFO does not wait for a writer (it
// has no effect on regular files).
std::expected<int, SystemError> open_regular_fd(const std::filesystem::path& path, int flags) {
  // O_NOCTTY keeps a terminal opened here from becoming the controlling terminal. O_NOFOLLOW, when
  // passed in flags, makes a link at the path fail with ELOOP, which matches
  // std::errc::too_many_symbolic_link_levels.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
  if (fd < 0) return std::unexpected(last_system_error());
  struct stat info {};
  std::optional<SystemError> refused;
  // The type comes from the open descriptor, not from the path, so a file swapped in at the path
  // after the open is not what gets checked.
  if (::fstat(fd, &info) != 0) {
    refused = last_system_error();
  } else if (S_ISDIR(info.st_mode)) {
    refused = system_error_from_os(EISDIR);
  } else if (!S_ISREG(info.st_mode)) {
    refused = SystemError{std::make_error_code(std::errc::invalid_argument), "not a regular file"};
  }
  if (!refused) return fd;
  ::close(fd);
  return std::unexpected(std::move(*refused));
}

}  // namespace

std::expected<ByteFile, SystemError> ByteFile::open_read(const std::filesystem::path& path) {
  auto fd = open_regular_fd(path, 0);
  if (!fd) return std::unexpected(fd.error());
  ::posix_fadvise(*fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return ByteFile(*fd);
}

std::expected<ByteFile, SystemError> ByteFile::open_regular(const std::filesystem::path& path,
                                                            Links links) {
  // Links::follow adds no flag; any other choice adds O_NOFOLLOW.
  auto fd = open_regular_fd(path, links == Links::follow ? 0 : O_NOFOLLOW);
  if (!fd) return std::unexpected(fd.error());
  return ByteFile(*fd);
}

// O_TRUNC empties an existing file. The mode applies only when the file is created, so an existing
// file keeps its permissions.
std::expected<ByteFile, SystemError> ByteFile::create(const std::filesystem::path& path,
                                                      bool executable) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, executable ? 0755 : 0600);
  if (fd < 0) return std::unexpected(last_system_error());
  return ByteFile(fd);
}

std::expected<std::size_t, SystemError> ByteFile::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(native_), buffer.data(), buffer.size());
    // Any non-negative count is returned as it is: 0 is end of file, and a short count does not
    // mean the end.
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
}

std::expected<std::uint64_t, SystemError> ByteFile::size() {
  struct stat info {};
  if (::fstat(static_cast<int>(native_), &info) != 0) return std::unexpected(last_system_error());
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<void, SystemError> ByteFile::seek(std::uint64_t offset) {
  if (::lseek(static_cast<int>(native_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return std::unexpected(last_system_error());
  }
  return {};
}

std::expected<std::filesystem::path, SystemError> ByteFile::location() {
  return final_path(static_cast<int>(native_));
}

std::expected<void, SystemError> ByteFile::write_all(std::span<const char> data) {
  while (!data.empty()) {
    const ssize_t count = ::write(static_cast<int>(native_), data.data(), data.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    // write may take only part of the data; the rest goes out on the next pass.
    data = data.subspan(static_cast<std::size_t>(count));
  }
  return {};
}

std::expected<void, SystemError> ByteFile::sync() {
  while (::fsync(static_cast<int>(native_)) != 0) {
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
  return {};
}

std::expected<void, SystemError> ByteFile::close() {
  if (native_ < 0) return {};
  const int fd = static_cast<int>(std::exchange(native_, -1));
  // On Linux the descriptor is released even when close reports EINTR, so that case counts as
  // success and is not retried. native_ is already -1 either way, so a second close does nothing.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(last_system_error());
  return {};
}

std::expected<std::filesystem::path, SystemError> folder_location(
    const std::filesystem::path& folder) {
  // O_PATH opens the folder only as a reference, which needs no read permission, and O_DIRECTORY
  // fails unless the path is a folder. The descriptor is closed whatever final_path answers.
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_system_error());
  auto location = final_path(fd);
  ::close(fd);
  return location;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Exact comparison with the path's own equality, so "/data/Nurv" and "/data/nurv" differ.
  return a == b;
}

}  // namespace nurv::platform
