/*
 * Creates owner-only folders with mkdir mode 0700 after making their parents, and flushes a
 * folder's entries by calling fsync on a descriptor opened on the directory itself.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/private_folder.hpp"

namespace nurv::platform {

std::expected<void, SystemError> create_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return {};
  if (const auto parent = folder.parent_path(); !parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(system_error_from(ec));
  }
  // Only the last component gets 0700, further narrowed by the umask; EEXIST from a concurrent
  // creator is accepted when the result is a directory.
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  const int error = errno;
  if (error == EEXIST && std::filesystem::is_directory(folder, ec)) return {};
  return std::unexpected(system_error_from_os(error));
}

std::expected<void, SystemError> sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_system_error());
  int result = 0;
  while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  // The error is captured before close, so close cannot overwrite errno.
  const SystemError error = last_system_error();
  ::close(fd);
  if (result != 0) return std::unexpected(error);
  return {};
}

}  // namespace nurv::platform
