#pragma once
// Reading one environment variable as a path, in the OS's own encoding (bytes on Linux,
// UTF-16 on Windows), so that non-ASCII folder names survive.

#include <filesystem>
#include <optional>

namespace nurv::platform {

// The variable's value, or nothing when it is not set. An empty value is returned as such.
std::optional<std::filesystem::path> env_path(const char* name);

}  // namespace nurv::platform
