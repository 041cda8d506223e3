#pragma once
// Whole-file reads and writes with the system error of the failing step.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/system_error.hpp"

namespace nurv::paths {

// Does an entry exist (can its metadata be read, following links)?
bool entry_exists(const std::filesystem::path& path);

std::expected<std::string, platform::SystemError> read_file(const std::filesystem::path& path);
// Creates the file (on Linux for its owner only) or replaces its content, and returns once the
// content is on the disk.
std::expected<void, platform::SystemError> write_file(const std::filesystem::path& path,
                                                      std::string_view bytes);

}  // namespace nurv::paths
