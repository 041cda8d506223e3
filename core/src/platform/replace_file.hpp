#pragma once
// Giving a file written under a temporary name its real name, over the file that has it.

#include <expected>
#include <filesystem>

#include "platform/system_error.hpp"

namespace nurv::platform {

// Renames `from` to `to` in one step, replacing a file at `to`: at every moment `to` names the
// old file or the new one, never neither. When the system refuses (on Windows, for instance,
// while another program has `to` open), both stay as they were.
std::expected<void, SystemError> replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

}  // namespace nurv::platform
