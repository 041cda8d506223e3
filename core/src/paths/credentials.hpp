#pragma once
// Deleting the worker's credential files when the worker is revoked.

#include <expected>
#include <filesystem>

#include "platform/system_error.hpp"

namespace nurv::paths {

// Removes refresh-token, then device-key.json, then the leftovers of their temporary copies
// (leftover_temporaries). A file already gone counts as removed; every removal is tried whatever
// happened to the others; the first failure is returned as "cannot remove <path>: <error>", so a
// credential that stays is named ahead of any leftover.
std::expected<void, platform::SystemError> wipe_credentials(const std::filesystem::path& data_dir);

}  // namespace nurv::paths
