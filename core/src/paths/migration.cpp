#include "paths/migration.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <span>
#include <system_error>
#include <utility>

#include "paths/display.hpp"
#include "paths/file_io.hpp"
#include "paths/layout.hpp"
#include "platform/byte_file.hpp"
#include "platform/private_folder.hpp"

namespace nurv::paths {
namespace {

namespace fs = std::filesystem;
using platform::SystemError;

// What the copy takes from the previous product's folder, in this order.
constexpr std::array<std::string_view, 3> kCopiedNames{"device-key.json", "refresh-token",
                                                       "policy.json"};

std::mutex hook_mutex;
std::function<void(CopyPoint, std::string_view)> hook;

void reached(CopyPoint point, std::string_view name = {}) {
  std::function<void(CopyPoint, std::string_view)> current;
  {
    std::lock_guard lock(hook_mutex);
    current = hook;
  }
  if (current) current(point, name);
}

std::unexpected<SystemError> cannot(std::string_view what, const fs::path& path,
                                    const SystemError& cause) {
  return std::unexpected(SystemError{
      cause.code, fmt::format("cannot {} {}: {}", what, display_path(path), cause.text)});
}

// Removes the folder only when it is an empty folder; the outcome is ignored.
void remove_if_empty_folder(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(dir, ec))) fs::remove(dir, ec);
}

void remove_file_quietly(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

// A file that is already gone counts as removed.
std::expected<void, SystemError> remove_file(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return cannot("remove", file, platform::system_error_from(ec));
  }
  return {};
}

fs::path record_path(const fs::path& new_dir) {
  return new_dir / kCopyRecordName;
}

// The names a record holds. A line that is none of the copied names (a write cut off in the
// middle of a line leaves one) is skipped: the record was not on the disk yet, so no file was
// copied either.
std::vector<std::string> recorded_names(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (std::ranges::find(kCopiedNames, line) != kCopiedNames.end()) names.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return names;
}

// Flushes the folder, then removes the record: what the record covers is on the disk before it
// goes, so a power cut cannot bring back a file that the record no longer names.
std::expected<void, SystemError> drop_record(const fs::path& new_dir) {
  if (auto synced = platform::sync_folder(new_dir); !synced) {
    return cannot("write", new_dir, synced.error());
  }
  return remove_file(record_path(new_dir));
}

// Writes the record of a copy about to make `names`, and puts it on the disk.
std::expected<void, SystemError> write_record(const fs::path& new_dir,
                                              std::span<const std::string> names) {
  std::string text;
  for (const auto& name : names) text += name + '\n';
  const fs::path record = record_path(new_dir);
  if (auto written = write_file(record, text); !written) {
    return cannot("write", record, written.error());
  }
  if (auto synced = platform::sync_folder(new_dir); !synced) {
    return cannot("write", new_dir, synced.error());
  }
  return {};
}

// Reads until the buffer is full or the file ends; answers the count read.
std::expected<std::size_t, SystemError> read_up_to(platform::ByteFile& file,
                                                   std::span<char> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto got = file.read(buffer.subspan(filled));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

// Whether `made` is a regular file with exactly the content of `original`, so that removing it
// loses nothing. A missing original answers false.
std::expected<bool, SystemError> is_copy_of(const fs::path& made, const fs::path& original) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(made, ec))) return false;
  auto copy = platform::ByteFile::open_read(made);
  if (!copy) return cannot("read", made, copy.error());
  auto source = platform::ByteFile::open_read(original);
  if (!source) {
    if (source.error().is(std::errc::no_such_file_or_directory)) return false;
    return cannot("read", original, source.error());
  }
  std::vector<char> ours(64 * 1024);
  std::vector<char> theirs(ours.size());
  for (;;) {
    auto mine = read_up_to(*copy, ours);
    if (!mine) return cannot("read", made, mine.error());
    auto other = read_up_to(*source, theirs);
    if (!other) return cannot("read", original, other.error());
    if (*mine != *other ||
        !std::equal(ours.begin(), ours.begin() + std::ptrdiff_t(*mine), theirs.begin())) {
      return false;
    }
    if (*mine < ours.size()) return true;
  }
}

// Settles a copy that a crash or a kill cut off, when its record is in the folder. When every
// recorded file present is still exactly its original, the copy is undone: they go, with the
// partial copies beside them, then the record. Otherwise the folder was used since (or an
// original changed or went): nothing is removed but the partial copies, and the record stays,
// so that the copy is finished instead (migrate_legacy_session copies what is still missing).
// Fails, keeping the record for the next start, when a file cannot be compared or removed.
std::expected<void, SystemError> undo_cut_off_copy(const fs::path& legacy_dir,
                                                   const fs::path& new_dir) {
  const fs::path record = record_path(new_dir);
  if (!entry_exists(record)) return {};
  auto text = read_file(record);
  if (!text) {
    if (text.error().is(std::errc::no_such_file_or_directory)) return {};
    return cannot("read", record, text.error());
  }
  const std::vector<std::string> names = recorded_names(*text);
  std::vector<fs::path> copies;
  bool all_copies = true;
  for (const auto& name : names) {
    const fs::path made = new_dir / name;
    if (!entry_exists(made)) continue;
    auto copy = is_copy_of(made, legacy_dir / name);
    if (!copy) return std::unexpected(copy.error());
    if (*copy) copies.push_back(made);
    all_copies = all_copies && *copy;
  }
  for (const auto& name : names) {
    for (const auto& leftover : leftover_temporaries(new_dir / name)) {
      if (auto removed = remove_file(leftover); !removed) return removed;
    }
  }
  if (!all_copies) return {};
  for (const auto& made : copies) {
    if (auto removed = remove_file(made); !removed) return removed;
  }
  return drop_record(new_dir);
}

// Removes the files a failed copy made (outcomes ignored), then its record once they are all
// gone; otherwise the record stays, and the next start finishes the undo.
void roll_back(const fs::path& new_dir, std::span<const std::string> copied) {
  bool all_gone = true;
  for (const auto& name : copied) all_gone = remove_file(new_dir / name) && all_gone;
  if (all_gone) (void)drop_record(new_dir);
}

}  // namespace

void set_copy_hook(std::function<void(CopyPoint point, std::string_view name)> next) {
  std::lock_guard lock(hook_mutex);
  hook = std::move(next);
}

std::expected<std::vector<std::string>, platform::SystemError> migrate_legacy_session(
    const fs::path& legacy_dir, const fs::path& new_dir) {
  const bool existed = entry_exists(new_dir);
  if (auto made = platform::create_private_folder(new_dir); !made) {
    if (!existed) remove_if_empty_folder(new_dir);
    return std::unexpected(made.error());
  }
  if (auto undone = undo_cut_off_copy(legacy_dir, new_dir); !undone) {
    return std::unexpected(undone.error());
  }

  // A copy of a credential that an earlier attempt could not finish may hold part of it.
  for (const auto& credential : {device_key_path(new_dir), refresh_token_path(new_dir)}) {
    for (const auto& leftover : leftover_temporaries(credential)) remove_file_quietly(leftover);
  }

  std::vector<std::string> planned;
  for (const auto name : kCopiedNames) {
    if (!entry_exists(new_dir / name) && entry_exists(legacy_dir / name)) {
      planned.emplace_back(name);
    }
  }
  if (planned.empty()) {
    // A cut-off copy that the folder's use since made final is complete now.
    if (entry_exists(record_path(new_dir))) {
      if (auto dropped = drop_record(new_dir); !dropped) return std::unexpected(dropped.error());
    }
    return planned;
  }

  std::vector<std::string> copied;
  const auto give_up = [&](SystemError error) {
    roll_back(new_dir, copied);
    if (!existed) remove_if_empty_folder(new_dir);
    return std::unexpected(std::move(error));
  };
  if (auto recorded = write_record(new_dir, planned); !recorded) return give_up(recorded.error());
  reached(CopyPoint::record_written);

  for (const auto& name : planned) {
    const fs::path from = legacy_dir / name;
    const fs::path to = new_dir / name;
    reached(CopyPoint::copying, name);
    // A copy of our own: the legacy file's rights may let others read the credentials. It
    // takes its name only when whole, so a crash meanwhile never leaves a partial wallet here.
    if (auto copy = copy_private_file(from, to); !copy) {
      return give_up(
          SystemError{copy.error().code, fmt::format("cannot copy {} to {}: {}", display_path(from),
                                                     display_path(to), copy.error().text)});
    }
    copied.push_back(name);
    reached(CopyPoint::in_place, name);
  }

  if (auto synced = platform::sync_folder(new_dir); !synced) {
    return give_up(cannot("write", new_dir, synced.error()).error());
  }
  reached(CopyPoint::flushed);
  if (auto dropped = remove_file(record_path(new_dir)); !dropped) return give_up(dropped.error());
  return copied;
}

DataDirResolution resolve_data_dir_from(const fs::path& new_dir, const fs::path& legacy_dir) {
  // Files of a copy that was cut off are not a wallet yet: the copy, which settles them first,
  // runs again.
  const bool unfinished = entry_exists(record_path(new_dir));
  if (!unfinished &&
      (entry_exists(device_key_path(new_dir)) || entry_exists(refresh_token_path(new_dir)))) {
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
