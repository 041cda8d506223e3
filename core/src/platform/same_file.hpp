#pragma once
// Whether two names lead to one file.

#include <expected>
#include <filesystem>

#include "platform/system_error.hpp"

namespace nurv::platform {

// Whether the two paths, links followed, lead to one file: the same device and inode on Linux,
// the same volume and file ID on Windows (hard links, a linked folder on the way, and a link to
// the other file all count). False when either leads nowhere.
std::expected<bool, SystemError> same_file(const std::filesystem::path& a,
                                           const std::filesystem::path& b);

}  // namespace nurv::platform
