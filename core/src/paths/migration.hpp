#pragma once
// Choosing the data folder at start-up, copying the previous product's credential files and
// settings into the new folder when it has no credentials yet (all or nothing, also across a
// crash: a copy that was cut off is settled at the next start, before the folder is used).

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
// line) with the SHA-256 of each original when the copy began and, for each file in place, the
// SHA-256 of the bytes it was copied as. It is on the disk before the first file, says what a
// file was copied as before the file takes its name, and goes only once the last one is in place
// and on the disk. Finding it means a copy was cut off; resolve_data_dir_from settles that before
// anything else looks at the folder (the start falls back to legacy_dir until it is settled).
// The copy is settled as one set, so that new_dir never holds a key and a token that were not
// side by side in legacy_dir at one moment: when no file was used since and every original is
// there, the copy is made again as legacy_dir is now; when a file was used since, or an original
// is gone, the copy is kept whole and finished around it, a credential it lacks copied only when
// its original still holds what it held when the copy began (else the settling fails). A copy
// that a revoke marked is removed and never used. A file that is a link, or the same file as its
// original, is never removed: the settling fails instead. Files that were in new_dir before the
// copy began are never touched.
std::expected<std::vector<std::string>, platform::SystemError> migrate_legacy_session(
    const std::filesystem::path& legacy_dir, const std::filesystem::path& new_dir);

// A revoke while the run uses the previous product's folder takes the copy that is not settled
// yet from new_dir too. It first marks the copy's record (on the disk when this returns), so that
// no start uses the copy even where it cannot be removed; nothing when there is no record.
std::expected<void, platform::SystemError> mark_unsettled_copy_revoked(
    const std::filesystem::path& new_dir);
// Then it removes the copy: the files its record names, their partial copies, then the record
// (marked first when it is not yet). Nothing when there is no record. Every removal is tried;
// the first failure is returned as "cannot remove <path>: <error>", and the marked record then
// stays, for the next start to remove what it names before anything else.
std::expected<void, platform::SystemError> discard_unsettled_copy(
    const std::filesystem::path& new_dir);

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
