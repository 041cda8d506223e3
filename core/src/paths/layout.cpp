/*
 * Names the data folder and the entries inside it, builds per-launch log file names, and creates
 * the private folder layout. data_dir and legacy_data_dir read the environment through app_folder
 * at each call. The entry helpers only append a fixed name to the folder they are given.
 */
#include "paths/layout.hpp"

#include <chrono>

#include <fmt/format.h>

#include "paths/folder_rules.hpp"
#include "platform/environment.hpp"
#include "platform/private_folder.hpp"

namespace nurv::paths {

std::filesystem::path data_dir() {
  return app_folder(platform::env_path, kDataFolderName);
}

std::filesystem::path legacy_data_dir() {
  return app_folder(platform::env_path, kLegacyFolderName);
}

std::filesystem::path policy_path(const std::filesystem::path& dir) {
  return dir / "policy.json";
}
std::filesystem::path device_key_path(const std::filesystem::path& dir) {
  return dir / "device-key.json";
}
std::filesystem::path refresh_token_path(const std::filesystem::path& dir) {
  return dir / "refresh-token";
}
std::filesystem::path model_cache_dir(const std::filesystem::path& dir) {
  return dir / "model-cache";
}
std::filesystem::path logs_dir(const std::filesystem::path& dir) {
  return dir / "logs";
}

std::filesystem::path log_path(const std::filesystem::path& dir, std::uint32_t launch) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch());
  // A clock before the epoch gives 0, so the name never holds a minus sign. For example, 5000 ms
  // and launch 2 give sidecar-5000-2.log.
  const std::int64_t millis = since_epoch.count() < 0 ? 0 : since_epoch.count();
  return logs_dir(dir) / fmt::format("sidecar-{}-{}.log", millis, launch);
}

std::expected<void, platform::SystemError> ensure_layout(const std::filesystem::path& dir) {
  // The folders are the user's own: other users may not look in, nor plant models or logs.
  for (const auto& folder : {dir, model_cache_dir(dir), logs_dir(dir)}) {
    // The data folder comes first, so model-cache and logs are made under it. The first failure
    // stops the loop, and later folders are not attempted.
    if (auto made = platform::create_private_folder(folder); !made) return made;
  }
  return {};
}

}  // namespace nurv::paths
