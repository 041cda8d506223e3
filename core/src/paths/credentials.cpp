#include "paths/credentials.hpp"

#include <iterator>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "paths/display.hpp"
#include "paths/file_io.hpp"
#include "paths/layout.hpp"

namespace nurv::paths {

std::expected<void, platform::SystemError> wipe_credentials(const std::filesystem::path& data_dir) {
  const std::filesystem::path credentials[] = {refresh_token_path(data_dir),
                                               device_key_path(data_dir)};
  // The credentials first: when one stays, its failure is the one reported, not a leftover's.
  std::vector<std::filesystem::path> files(std::begin(credentials), std::end(credentials));
  for (const auto& credential : credentials) {
    // A copy that was cut off may hold part of the credential.
    for (auto& leftover : leftover_temporaries(credential)) files.push_back(std::move(leftover));
  }
  std::optional<platform::SystemError> first;
  for (const auto& file : files) {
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
