#include "paths/log_tail.hpp"

#include <algorithm>

#include "paths/display.hpp"
#include "paths/file_io.hpp"
#include "paths/layout.hpp"
#include "unicode/unicode.hpp"

namespace nurv::paths {

std::expected<std::string, platform::SystemError> read_log_tail(
    const std::filesystem::path& data_dir, std::string_view requested_path,
    std::uint64_t max_bytes) {
  std::error_code ec;
  const auto logs = std::filesystem::canonical(logs_dir(data_dir), ec);
  if (ec) return std::unexpected(platform::system_error_from(ec));
  const auto file = std::filesystem::canonical(path_from_utf8(requested_path), ec);
  if (ec) return std::unexpected(platform::system_error_from(ec));
  if (!file.has_parent_path() || file.parent_path() == file || file.parent_path() != logs) {
    return std::unexpected(platform::SystemError{std::make_error_code(std::errc::permission_denied),
                                                 "log file must be inside the app logs folder"});
  }
  auto content = read_file(file);
  if (!content) return std::unexpected(content.error());
  const std::uint64_t budget = std::clamp<std::uint64_t>(max_bytes, 1, kLogTailLimit);
  std::string_view tail = *content;
  if (tail.size() > budget) tail.remove_prefix(tail.size() - budget);
  return unicode::to_utf8_lossy(tail);
}

}  // namespace nurv::paths
