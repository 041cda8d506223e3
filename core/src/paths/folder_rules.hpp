#pragma once
// Where the per-user application folders live, as pure rules over an environment lookup.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace nurv::paths {

// Answers an environment variable's value, or nothing when it is not set.
using EnvLookup = std::function<std::optional<std::filesystem::path>(const char* name)>;

// Windows: %APPDATA%\<name>, else %USERPROFILE%\AppData\Roaming\<name>, else the bare name.
std::filesystem::path windows_app_folder(const EnvLookup& env, std::string_view name);
// Linux: $XDG_DATA_HOME/<name>, else $HOME/.local/share/<name>, else the bare name.
std::filesystem::path linux_app_folder(const EnvLookup& env, std::string_view name);
// The rule of the OS this program was built for.
std::filesystem::path app_folder(const EnvLookup& env, std::string_view name);

}  // namespace nurv::paths
