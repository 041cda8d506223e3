#include "paths/credentials.hpp"

#include <optional>

#include <fmt/format.h>

#include "paths/display.hpp"
#include "paths/layout.hpp"

namespace nurv::paths {

std::expected<void, platform::SystemError> wipe_credentials(const std::filesystem::path& data_dir) {
  std::optional<platform::SystemError> first;
  for (const auto& file : {refresh_token_path(data_dir), device_key_path(data_dir)}) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (!ec || ec == std::errc::no_such_file_or_directory || first) continue;
    const auto cause = platform::system_error_from(ec);
    first = platform::SystemError{
        cause.code, fmt::format("cannot remove {}: {}", display_path(file), cause.text)};
  }
  if (first) return std::unexpected(*first);
  return {};
}

}  // namespace nurv::paths
