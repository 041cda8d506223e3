#include "paths/migration.hpp"

#include <fmt/format.h>

#include "paths/display.hpp"
#include "paths/file_io.hpp"
#include "paths/layout.hpp"
#include "platform/private_folder.hpp"

namespace nurv::paths {
namespace {

namespace fs = std::filesystem;

// Removes the folder only when it is an empty folder; the outcome is ignored.
void remove_if_empty_folder(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(dir, ec))) fs::remove(dir, ec);
}

void remove_file_quietly(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

}  // namespace

std::expected<std::vector<std::string>, platform::SystemError> migrate_legacy_session(
    const fs::path& legacy_dir, const fs::path& new_dir) {
  const bool existed = entry_exists(new_dir);
  if (auto made = platform::create_private_folder(new_dir); !made) {
    if (!existed) remove_if_empty_folder(new_dir);
    return std::unexpected(made.error());
  }

  // A copy of a credential that an earlier attempt could not finish may hold part of it.
  for (const auto& credential : {device_key_path(new_dir), refresh_token_path(new_dir)}) {
    for (const auto& leftover : leftover_temporaries(credential)) remove_file_quietly(leftover);
  }

  std::vector<std::string> copied;
  for (const char* name : {"device-key.json", "refresh-token", "policy.json"}) {
    const fs::path from = legacy_dir / name;
    const fs::path to = new_dir / name;
    if (entry_exists(to) || !entry_exists(from)) continue;
    // A copy of our own: the legacy file's rights may let others read the credentials. It
    // takes its name only when whole, so a crash meanwhile never leaves a partial wallet here.
    auto copy = copy_private_file(from, to);
    if (copy) {
      copied.emplace_back(name);
      continue;
    }
    const platform::SystemError cause = copy.error();
    for (const auto& done : copied) remove_file_quietly(new_dir / done);
    if (!existed) remove_if_empty_folder(new_dir);
    return std::unexpected(platform::SystemError{
        cause.code,
        fmt::format("cannot copy {} to {}: {}", display_path(from), display_path(to), cause.text)});
  }
  return copied;
}

DataDirResolution resolve_data_dir_from(const fs::path& new_dir, const fs::path& legacy_dir) {
  if (entry_exists(device_key_path(new_dir)) || entry_exists(refresh_token_path(new_dir))) {
    return DataDirResolution{new_dir, std::nullopt, false};
  }
  auto migrated = migrate_legacy_session(legacy_dir, new_dir);
  if (migrated) return DataDirResolution{new_dir, std::nullopt, false};
  return DataDirResolution{
      legacy_dir,
      fmt::format("NURV could not copy the Tarnek wallet from {} ({}). The existing wallet in the "
                  "Tarnek folder is still in use, so do not uninstall Tarnek Worker until the "
                  "copy succeeds. Close Tarnek Worker and restart NURV to retry.",
                  display_path(legacy_dir), migrated.error().text),
      true};
}

DataDirResolution resolve_data_dir() {
  return resolve_data_dir_from(data_dir(), legacy_data_dir());
}

}  // namespace nurv::paths
