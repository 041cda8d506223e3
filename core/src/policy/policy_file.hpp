#pragma once
// Reading and replacing policy.json in the data folder.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "policy/policy.hpp"

namespace nurv::policy {

struct PolicyError {
  std::string message;  // shown as is
};

// The saved Policy; nothing when there is no policy.json. A stored window is not compiled.
std::expected<std::optional<Policy>, PolicyError> read_policy(
    const std::filesystem::path& data_dir);

// Compiles the window, creates the data layout, writes the settings form to
// "policy.json.tmp-<pid>" and renames it over policy.json in one step. Answers the path of
// policy.json. When the rename fails, the earlier policy.json stays as it was and the temporary
// file stays too.
std::expected<std::filesystem::path, PolicyError> write_policy(
    const std::filesystem::path& data_dir, const Policy& policy);

}  // namespace nurv::policy
