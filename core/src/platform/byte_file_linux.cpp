#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/byte_file.hpp"

namespace nurv::platform {

std::expected<ByteFile, SystemError> ByteFile::open_read(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_system_error());
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return ByteFile(fd);
}

std::expected<ByteFile, SystemError> ByteFile::create(const std::filesystem::path& path,
                                                      bool executable) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, executable ? 0755 : 0644);
  if (fd < 0) return std::unexpected(last_system_error());
  return ByteFile(fd);
}

std::expected<std::size_t, SystemError> ByteFile::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(native_), buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
}

std::expected<void, SystemError> ByteFile::write_all(std::span<const char> data) {
  while (!data.empty()) {
    const ssize_t count = ::write(static_cast<int>(native_), data.data(), data.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    data = data.subspan(static_cast<std::size_t>(count));
  }
  return {};
}

std::expected<void, SystemError> ByteFile::close() {
  if (native_ < 0) return {};
  const int fd = static_cast<int>(std::exchange(native_, -1));
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(last_system_error());
  return {};
}

}  // namespace nurv::platform
