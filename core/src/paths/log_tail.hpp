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
// through a link, is refused with a permission-denied error. It is check_log_path followed by
// read_checked_log_tail.
std::expected<std::string, platform::SystemError> read_log_tail(
    const std::filesystem::path& data_dir, std::string_view requested_path,
    std::uint64_t max_bytes);

// A requested path that named an entry directly inside logs when it was checked.
struct CheckedLogPath {
  std::filesystem::path logs;  // the logs folder, resolved
  std::filesystem::path file;  // the requested file, resolved
};

// The requested path resolved (links followed); refused unless it lies directly inside logs.
std::expected<CheckedLogPath, platform::SystemError> check_log_path(
    const std::filesystem::path& data_dir, std::string_view requested_path);

// The tail of a checked path. The entry may have changed since the check: it is opened once,
// without following a link, and served only when what was opened is a regular file that lies
// directly inside logs.
std::expected<std::string, platform::SystemError> read_checked_log_tail(
    const CheckedLogPath& checked, std::uint64_t max_bytes);

}  // namespace nurv::paths
