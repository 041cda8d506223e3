#include "policy/policy_file.hpp"

#include <fmt/format.h>

#include "paths/display.hpp"
#include "paths/file_io.hpp"
#include "paths/layout.hpp"
#include "platform/private_folder.hpp"
#include "platform/replace_file.hpp"
#include "unicode/unicode.hpp"

namespace nurv::policy {
namespace {

namespace fs = std::filesystem;

std::unexpected<PolicyError> fail(std::string message) {
  return std::unexpected(PolicyError{std::move(message)});
}

// The new settings are in place: the folder's record of the rename goes to the disk as well, so
// that a power cut cannot bring back the old file. The settings are written either way, so a
// folder that cannot be flushed is not an error.
fs::path renamed(const fs::path& target) {
  (void)platform::sync_folder(target.parent_path());
  return target;
}

}  // namespace

std::expected<std::optional<Policy>, PolicyError> read_policy(const fs::path& data_dir) {
  const fs::path path = paths::policy_path(data_dir);
  auto text = paths::read_file(path);
  if (!text) {
    if (text.error().is(std::errc::no_such_file_or_directory)) return std::nullopt;
    return fail(fmt::format("cannot read {}: {}", paths::display_path(path), text.error().text));
  }
  if (!unicode::is_valid_utf8(*text)) {
    return fail(fmt::format("cannot read {}: stream did not contain valid UTF-8",
                            paths::display_path(path)));
  }
  auto policy = read_policy_json(*text);
  if (!policy) {
    return fail(fmt::format("{} is not valid policy JSON: {}", paths::display_path(path),
                            policy.error().text()));
  }
  return std::optional<Policy>(std::move(*policy));
}

std::expected<fs::path, PolicyError> write_policy(const fs::path& data_dir, const Policy& policy) {
  if (policy.active_hours) {
    if (auto window = policy.active_hours->compile(); !window) return fail(window.error());
  }
  if (auto layout = paths::ensure_layout(data_dir); !layout) {
    return fail(fmt::format("cannot create data dir: {}", layout.error().text));
  }
  const fs::path target = paths::policy_path(data_dir);
  const fs::path temporary = paths::temporary_name(target);

  const std::string bytes = policy_to_settings_json(policy);
  if (auto written = paths::write_file(temporary, bytes); !written) {
    return fail(
        fmt::format("cannot write {}: {}", paths::display_path(temporary), written.error().text));
  }
  // One step, so that the saved limits are never gone: on failure the earlier file stays as it
  // was, and the new settings wait in the temporary file.
  if (auto replaced = platform::replace_file(temporary, target); !replaced) {
    const char* what = paths::entry_exists(target) ? "replace" : "write";
    return fail(
        fmt::format("cannot {} {}: {}", what, paths::display_path(target), replaced.error().text));
  }
  return renamed(target);
}

}  // namespace nurv::policy
