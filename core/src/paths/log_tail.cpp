#include "paths/log_tail.hpp"

#include <algorithm>

#include "paths/display.hpp"
#include "paths/layout.hpp"
#include "platform/byte_file.hpp"
#include "unicode/unicode.hpp"

namespace nurv::paths {
namespace {

std::unexpected<platform::SystemError> outside_logs() {
  return std::unexpected(platform::SystemError{std::make_error_code(std::errc::permission_denied),
                                               "log file must be inside the app logs folder"});
}

bool directly_inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  return file.has_parent_path() && file.parent_path() != file &&
         platform::same_path(file.parent_path(), folder);
}

}  // namespace

std::expected<CheckedLogPath, platform::SystemError> check_log_path(
    const std::filesystem::path& data_dir, std::string_view requested_path) {
  std::error_code ec;
  auto logs = std::filesystem::canonical(logs_dir(data_dir), ec);
  if (ec) return std::unexpected(platform::system_error_from(ec));
  auto file = std::filesystem::canonical(path_from_utf8(requested_path), ec);
  if (ec) return std::unexpected(platform::system_error_from(ec));
  if (!directly_inside(file, logs)) return outside_logs();
  return CheckedLogPath{std::move(logs), std::move(file)};
}

std::expected<std::string, platform::SystemError> read_log_tail(
    const std::filesystem::path& data_dir, std::string_view requested_path,
    std::uint64_t max_bytes) {
  auto checked = check_log_path(data_dir, requested_path);
  if (!checked) return std::unexpected(checked.error());
  return read_checked_log_tail(*checked, max_bytes);
}

std::expected<std::string, platform::SystemError> read_checked_log_tail(
    const CheckedLogPath& checked, std::uint64_t max_bytes) {
  const auto& [logs, file] = checked;
  // Opened once, without following a link; what was opened must lie directly inside logs.
  auto opened = platform::ByteFile::open_regular(file);
  if (!opened) {
    if (opened.error().is(std::errc::too_many_symbolic_link_levels)) return outside_logs();
    return std::unexpected(opened.error());
  }
  // The system names the opened file's place in its own way (on Windows the real drive and long
  // names, where the data folder may be named through a substituted drive or a short name), so
  // it is compared with the logs folder's place named the same way.
  auto location = opened->location();
  if (!location) return std::unexpected(location.error());
  auto logs_location = platform::folder_location(logs);
  if (!logs_location) return std::unexpected(logs_location.error());
  if (!directly_inside(*location, *logs_location)) return outside_logs();

  // Only the tail is read, however large the file.
  const std::uint64_t budget = std::clamp<std::uint64_t>(max_bytes, 1, kLogTailLimit);
  auto size = opened->size();
  if (!size) return std::unexpected(size.error());
  if (*size > budget) {
    if (auto moved = opened->seek(*size - budget); !moved) return std::unexpected(moved.error());
  }
  std::string tail(static_cast<std::size_t>(std::min(*size, budget)), '\0');
  std::size_t filled = 0;
  while (filled < tail.size()) {
    auto got = opened->read(std::span<char>(tail).subspan(filled));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;  // the file was cut short meanwhile
    filled += *got;
  }
  tail.resize(filled);
  return unicode::to_utf8_lossy(tail);
}

}  // namespace nurv::paths
