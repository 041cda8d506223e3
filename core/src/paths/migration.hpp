#pragma once
// Choosing the data folder at start-up, copying the previous product's credential files and
// settings into the new folder when it has no credentials yet (all or nothing, also across a
// crash: a copy that was cut off is undone at the next start, before the folder is used).

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
// removed again and nothing in legacy_dir is touched. A copy that an earlier start could not
// finish is settled first (below), and leftovers of cut-off copies of the credentials removed.
//
// While the copy runs, new_dir holds kCopyRecordName, naming the files the copy makes (one per
// line). It is on the disk before the first file and goes only once the last one is in place
// and on the disk. Finding it means a copy was cut off; resolve_data_dir_from settles that before
// anything else looks at the folder: when the recorded files present are all still exactly the
// previous product's files, they are removed (nothing is lost, the originals are there) with the
// partial copies beside them, and the copy starts afresh; otherwise the folder was used since,
// nothing of it is removed, and the copy is finished. Files that were in new_dir before the copy
// began are never touched.
std::expected<std::vector<std::string>, platform::SystemError> migrate_legacy_session(
    const std::filesystem::path& legacy_dir, const std::filesystem::path& new_dir);

inline constexpr const char* kCopyRecordName = "legacy-copy.unfinished";

// For tests: the points of a copy where a crash leaves a state of its own behind.
enum class CopyPoint {
  record_written,  // the record is on the disk, no file copied yet
  copying,         // the copy of `name` starts
  in_place,        // `name` has taken its name
  flushed,         // every file is in place and on the disk; the record is still there
};
// For tests: called at each of those points. An empty hook restores the normal behaviour.
void set_copy_hook(std::function<void(CopyPoint point, std::string_view name)> hook);

}  // namespace nurv::paths
