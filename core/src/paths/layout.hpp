#pragma once
// The data folder: where it is, the entries it holds and how its layout is created.
// Every function takes the data folder found at start-up (see migration.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>

#include "platform/system_error.hpp"

namespace nurv::paths {

inline constexpr const char* kDataFolderName = "NURV";
inline constexpr const char* kLegacyFolderName = "Tarnek";

// The system's folder "NURV" and the previous product's folder "Tarnek", located by the
// per-user rules of folder_rules.hpp; the environment is read at each call.
std::filesystem::path data_dir();
std::filesystem::path legacy_data_dir();

std::filesystem::path policy_path(const std::filesystem::path& data_dir);         // policy.json
std::filesystem::path device_key_path(const std::filesystem::path& data_dir);     // device-key.json
std::filesystem::path refresh_token_path(const std::filesystem::path& data_dir);  // refresh-token
std::filesystem::path model_cache_dir(const std::filesystem::path& data_dir);     // model-cache
std::filesystem::path logs_dir(const std::filesystem::path& data_dir);            // logs

// logs/sidecar-<unix ms>-<launch>.log for a launch starting now. Creates nothing.
std::filesystem::path log_path(const std::filesystem::path& data_dir, std::uint32_t launch);

// Creates the data folder, then model-cache, then logs (with missing parents), each private to
// its owner (platform::create_private_folder). Existing folders are fine; the first failure is
// returned unchanged.
std::expected<void, platform::SystemError> ensure_layout(const std::filesystem::path& data_dir);

}  // namespace nurv::paths
