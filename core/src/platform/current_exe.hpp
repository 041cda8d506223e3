#pragma once
// The path of the running executable.

#include <expected>
#include <filesystem>

#include "platform/system_error.hpp"

namespace nurv::platform {

std::expected<std::filesystem::path, SystemError> current_exe_path();

}  // namespace nurv::platform
