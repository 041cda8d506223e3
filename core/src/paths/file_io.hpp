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
// Copies a file's content into a file created like write_file's (on Linux for its owner only,
// whatever the source's rights), replacing any content there.
std::expected<void, platform::SystemError> copy_private_file(const std::filesystem::path& from,
                                                             const std::filesystem::path& to);

}  // namespace nurv::paths
