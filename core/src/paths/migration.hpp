#pragma once
// Choosing the data folder at start-up, copying the previous product's credential files and
// settings into the new folder when it has no credentials yet (all or nothing).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_error.hpp"

namespace nurv::paths {

struct DataDirResolution {
  std::filesystem::path path;          // the data folder for this run
  std::optional<std::string> warning;  // set when the copy failed
  bool legacy_fallback = false;        // true exactly when path is the previous product's folder
};

// resolve_data_dir_from(data_dir(), legacy_data_dir()). Never fails.
DataDirResolution resolve_data_dir();
DataDirResolution resolve_data_dir_from(const std::filesystem::path& new_dir,
                                        const std::filesystem::path& legacy_dir);

// Copies device-key.json, refresh-token and policy.json from legacy_dir into new_dir, never
// overwriting; answers the names copied. On failure everything this call copied or created is
// removed again and nothing in legacy_dir is touched. Leftovers of an earlier attempt's cut-off
// copies of the two credential files are removed first.
std::expected<std::vector<std::string>, platform::SystemError> migrate_legacy_session(
    const std::filesystem::path& legacy_dir, const std::filesystem::path& new_dir);

}  // namespace nurv::paths
