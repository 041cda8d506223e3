#pragma once
// Serving the end of a worker launch log to the page.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/system_error.hpp"

namespace nurv::paths {

inline constexpr std::uint64_t kLogTailLimit = 1024 * 1024;

// The last max_bytes (clamped to 1..1 MiB) of a file directly inside the data folder's logs
// folder, decoded as UTF-8 with U+FFFD for invalid bytes. Any other file, also one reached
// through a link, is refused with a permission-denied error.
std::expected<std::string, platform::SystemError> read_log_tail(
    const std::filesystem::path& data_dir, std::string_view requested_path,
    std::uint64_t max_bytes);

}  // namespace nurv::paths
