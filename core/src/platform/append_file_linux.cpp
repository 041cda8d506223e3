/*
 * Linux AppendFile over a plain descriptor. It is opened with O_APPEND, so every write lands at
 * the current end even when others write too, and O_CLOEXEC keeps it out of child processes.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/append_file.hpp"

namespace nurv::platform {

std::expected<AppendFile, SystemError> AppendFile::open(const std::filesystem::path& path) {
  // The 0600 mode applies only when the file is created; an existing file keeps its permissions.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_system_error());
  return AppendFile(fd);
}

std::expected<void, SystemError> AppendFile::append(std::string_view data) {
  // write may take fewer bytes than given or be interrupted by a signal, so the loop sends the
  // rest and retries on EINTR.
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(native_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void AppendFile::close() {
  if (native_ != -1) ::close(static_cast<int>(std::exchange(native_, -1)));
}

}  // namespace nurv::platform
