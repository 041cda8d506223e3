/*
 * Turns an environment lookup into the per-user folder for an application name. It tries one
 * variable, then a home folder with a fixed subpath, and falls back to the bare relative name.
 */
#include "paths/folder_rules.hpp"

namespace nurv::paths {
namespace {

// A variable counts as set when its value is not empty; blanks count as set.
std::optional<std::filesystem::path> non_empty(const EnvLookup& env, const char* name) {
  auto value = env(name);
  // An empty value falls through to the next variable, just like an unset one.
  if (!value || value->native().empty()) return std::nullopt;
  return value;
}

}  // namespace

std::filesystem::path windows_app_folder(const EnvLookup& env, std::string_view name) {
  if (auto appdata = non_empty(env, "APPDATA")) return *appdata / name;
  if (auto profile = non_empty(env, "USERPROFILE")) return *profile / "AppData" / "Roaming" / name;
  return std::filesystem::path(name);
}

std::filesystem::path linux_app_folder(const EnvLookup& env, std::string_view name) {
  if (auto data_home = non_empty(env, "XDG_DATA_HOME")) return *data_home / name;
  if (auto home = non_empty(env, "HOME")) return *home / ".local" / "share" / name;
  return std::filesystem::path(name);
}

std::filesystem::path app_folder(const EnvLookup& env, std::string_view name) {
#ifdef _WIN32
  return windows_app_folder(env, name);
#else
  return linux_app_folder(env, name);
#endif
}

}  // namespace nurv::paths
