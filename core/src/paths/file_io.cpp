#include "paths/file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/byte_file.hpp"
#include "platform/process_id.hpp"

namespace nurv::paths {
namespace {

platform::SystemError errno_error() {
  const int error = errno != 0 ? errno : EIO;
  return platform::system_error_from(std::error_code(error, std::generic_category()));
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_file(const std::filesystem::path& path) {
#ifdef _WIN32
  return File(_wfopen(path.c_str(), L"rb"));
#else
  return File(std::fopen(path.c_str(), "rb"));
#endif
}

// Closes a written file once its content is on the disk.
std::expected<void, platform::SystemError> sync_and_close(platform::ByteFile& file) {
  if (auto synced = file.sync(); !synced) return std::unexpected(synced.error());
  return file.close();
}

std::expected<void, platform::SystemError> copy_content(const std::filesystem::path& from,
                                                        const std::filesystem::path& to) {
  auto source = platform::ByteFile::open_read(from);
  if (!source) return std::unexpected(source.error());
  auto target = platform::ByteFile::create(to);
  if (!target) return std::unexpected(target.error());
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    auto got = source->read(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    auto written = target->write_all(std::span<const char>(buffer.data(), *got));
    if (!written) return std::unexpected(written.error());
  }
  return sync_and_close(*target);
}

}  // namespace

bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status);
}

std::expected<std::string, platform::SystemError> read_file(const std::filesystem::path& path) {
  errno = 0;
  File file = open_file(path);
  if (!file) return std::unexpected(errno_error());
  std::string content;
  char buffer[64 * 1024];
  while (true) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    content.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return std::unexpected(errno_error());
  return content;
}

std::expected<void, platform::SystemError> write_file(const std::filesystem::path& path,
                                                      std::string_view bytes) {
  auto file = platform::ByteFile::create(path);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write_all(bytes); !written) return std::unexpected(written.error());
  return sync_and_close(*file);
}

std::filesystem::path temporary_name(const std::filesystem::path& path) {
  auto name = path.filename();
  name += fmt::format(".tmp-{}", platform::current_process_id());
  return path.parent_path() / name;
}

std::expected<void, platform::SystemError> copy_private_file(const std::filesystem::path& from,
                                                             const std::filesystem::path& to) {
  const auto temporary = temporary_name(to);
  auto copied = copy_content(from, temporary);
  std::error_code error;
  if (copied) {
    std::filesystem::rename(temporary, to, error);
    if (!error) return {};
    copied = std::unexpected(platform::system_error_from(error));
  }
  std::filesystem::remove(temporary, error);
  return copied;
}

}  // namespace nurv::paths
