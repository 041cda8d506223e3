/*
 * Compares two paths by the device and inode that stat reports after following links. A missing
 * path, or a non-directory on the way, gives false rather than an error.
 */
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "platform/same_file.hpp"

namespace nurv::platform {

std::expected<bool, SystemError> same_file(const std::filesystem::path& a,
                                           const std::filesystem::path& b) {
  struct stat left {};
  struct stat right {};
  for (const auto& [path, info] : {std::pair{&a, &left}, std::pair{&b, &right}}) {
    if (::stat(path->c_str(), info) == 0) continue;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(last_system_error());
  }
  return left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

}  // namespace nurv::platform
