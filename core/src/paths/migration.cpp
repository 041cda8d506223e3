#include "paths/migration.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "paths/display.hpp"
#include "paths/file_io.hpp"
#include "paths/layout.hpp"
#include "platform/byte_file.hpp"
#include "platform/private_folder.hpp"
#include "platform/replace_file.hpp"
#include "platform/same_file.hpp"
#include "platform/sha256.hpp"

namespace nurv::paths {
namespace {

namespace fs = std::filesystem;
using platform::SystemError;

// What the copy takes from the previous product's folder, in this order.
constexpr std::array<std::string_view, 3> kCopiedNames{"device-key.json", "refresh-token",
                                                       "policy.json"};
// The credentials among them: the key and the token belong together, so the folder in use must
// never hold the one from one moment and the other from another.
constexpr std::array<std::string_view, 2> kCredentialNames{"device-key.json", "refresh-token"};

// The record's line saying that a revoke took the copy, and the start of a line giving what an
// original held when the copy began.
constexpr std::string_view kRevokedLine = "revoked";
constexpr std::string_view kOriginalMark = "original ";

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

// Whether anything is at the path, a link (even one that leads nowhere) included.
bool entry_present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A file of a copy: its name, once it was copied the SHA-256 of the bytes written, and the
// SHA-256 of its original when the copy began (hexadecimal).
struct RecordedFile {
  std::string name;
  std::optional<std::string> digest;
  std::optional<std::string> original = std::nullopt;
};
struct CopyRecord {
  std::vector<RecordedFile> files;
  bool revoked = false;  // a revoke took the copy: nothing of it is ever used
};

RecordedFile* find_file(CopyRecord& record, std::string_view name) {
  const auto found = std::ranges::find(record.files, name, &RecordedFile::name);
  return found == record.files.end() ? nullptr : &*found;
}

bool is_digest(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A record names each file of the copy on a line of its own, then gives each file copied so far
// as "<name> <digest>" and each original as "original <name> <digest>", and ends with the line
// "revoked" once a revoke took the copy. Records of earlier versions hold the names only, or the
// names and the copied files. A line that is none of these (a write of such an earlier version
// cut off in the middle of a line leaves one) is skipped.
CopyRecord parse_record(std::string_view text) {
  CopyRecord record;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    const bool original = line.starts_with(kOriginalMark);
    if (original) line.remove_prefix(kOriginalMark.size());
    const auto space = line.find(' ');
    const std::string_view name = line.substr(0, space);
    const bool named = std::ranges::find(kCopiedNames, name) != kCopiedNames.end();
    const bool digest = space != std::string_view::npos && is_digest(line.substr(space + 1));
    if (line == kRevokedLine && !original) {
      record.revoked = true;
    } else if (named && (digest || (space == std::string_view::npos && !original))) {
      RecordedFile* file = find_file(record, name);
      if (!file) file = &record.files.emplace_back(RecordedFile{std::string(name), std::nullopt});
      if (digest) (original ? file->original : file->digest) = std::string(line.substr(space + 1));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return record;
}

std::string record_text(const CopyRecord& record) {
  std::string text;
  for (const auto& file : record.files) text += file.name + '\n';
  for (const auto& file : record.files) {
    if (file.digest) text += file.name + ' ' + *file.digest + '\n';
  }
  for (const auto& file : record.files) {
    if (file.original) text += std::string(kOriginalMark) + file.name + ' ' + *file.original + '\n';
  }
  if (record.revoked) text += std::string(kRevokedLine) + '\n';
  return text;
}

// Flushes the folder, then removes the record: what the record covers is on the disk before it
// goes, so a power cut cannot bring back a file that the record no longer names.
std::expected<void, SystemError> drop_record(const fs::path& new_dir) {
  if (auto synced = platform::sync_folder(new_dir); !synced) {
    return cannot("write", new_dir, synced.error());
  }
  return remove_file(record_path(new_dir));
}

// Puts the record on the disk in place of the one there: it is written whole under a temporary
// name first, so a crash leaves either record, never a part of one.
std::expected<void, SystemError> write_record(const fs::path& new_dir, const CopyRecord& record) {
  const fs::path path = record_path(new_dir);
  const fs::path temporary = temporary_name(path);
  if (auto written = write_file(temporary, record_text(record)); !written) {
    remove_file_quietly(temporary);
    return cannot("write", path, written.error());
  }
  if (auto replaced = platform::replace_file(temporary, path); !replaced) {
    remove_file_quietly(temporary);
    return cannot("write", path, replaced.error());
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

std::expected<std::string, SystemError> digest_of(platform::ByteFile& file, const fs::path& path) {
  auto hash = platform::Sha256::create();
  if (!hash) return cannot("read", path, {std::make_error_code(std::errc::io_error), hash.error()});
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    auto got = file.read(buffer);
    if (!got) return cannot("read", path, got.error());
    if (*got == 0) break;
    if (auto hashed = hash->update({buffer.data(), *got}); !hashed) {
      return cannot("read", path, {std::make_error_code(std::errc::io_error), hashed.error()});
    }
  }
  auto digest = hash->finish();
  if (!digest)
    return cannot("read", path, {std::make_error_code(std::errc::io_error), digest.error()});
  return platform::to_hex(*digest);
}

// Whether the two open files hold the same bytes.
std::expected<bool, SystemError> same_content(platform::ByteFile& made, const fs::path& made_path,
                                              platform::ByteFile& original,
                                              const fs::path& original_path) {
  std::vector<char> ours(64 * 1024);
  std::vector<char> theirs(ours.size());
  for (;;) {
    auto mine = read_up_to(made, ours);
    if (!mine) return cannot("read", made_path, mine.error());
    auto other = read_up_to(original, theirs);
    if (!other) return cannot("read", original_path, other.error());
    if (*mine != *other ||
        !std::equal(ours.begin(), ours.begin() + std::ptrdiff_t(*mine), theirs.begin())) {
      return false;
    }
    if (*mine < ours.size()) return true;
  }
}

// Opens a file of a copy, or its original, as the regular file at the path itself: what is
// reached through a link is never taken for it. A missing file answers none.
std::expected<std::optional<platform::ByteFile>, SystemError> open_exactly(const fs::path& path) {
  auto file = platform::ByteFile::open_regular(path);
  if (file) return std::optional(std::move(*file));
  if (file.error().is(std::errc::no_such_file_or_directory)) return std::nullopt;
  if (file.error().is(std::errc::too_many_symbolic_link_levels)) {
    return cannot("read", path, {file.error().code, "the file is a link"});
  }
  return cannot("read", path, file.error());
}

// What a file of a cut-off copy was found to be.
struct Judged {
  bool used = false;            // changed since it was copied (or not known to be the copy)
  bool original_there = false;  // its original can be copied again
};

// Judges a file that a cut-off copy left at `made`, from `original`. A file that is not the
// regular file the copy made (a link), or that is the original itself, fails the judgement: it
// must never be removed. So does the original of an unused file when it cannot be read as a
// regular file (a link, a folder, a file locked by another program): it is not known to be gone.
std::expected<Judged, SystemError> judge(const fs::path& made, const fs::path& original,
                                         const std::optional<std::string>& digest) {
  auto copy = open_exactly(made);
  if (!copy) return std::unexpected(copy.error());
  if (!*copy) return cannot("read", made, platform::system_error_from_os(ENOENT));
  auto same = platform::same_file(made, original);
  if (!same) return cannot("read", original, same.error());
  if (*same) {
    return std::unexpected(SystemError{std::make_error_code(std::errc::file_exists),
                                       fmt::format("cannot remove {}: it is the same file as {}",
                                                   display_path(made), display_path(original))});
  }
  Judged judged;
  if (digest) {
    auto now = digest_of(**copy, made);
    if (!now) return std::unexpected(now.error());
    judged.used = *now != *digest;
    if (judged.used) return judged;  // kept whatever became of the original
  }
  auto source = open_exactly(original);
  if (!source) return std::unexpected(source.error());
  judged.original_there = source->has_value();
  if (digest) return judged;
  // A record of an earlier version: a file that is still exactly its original is the copy;
  // any other is taken for used, as that version took it.
  bool copy_of_original = false;
  if (*source) {
    auto same_bytes = same_content(**copy, made, **source, original);
    if (!same_bytes) return std::unexpected(same_bytes.error());
    copy_of_original = *same_bytes;
  }
  judged.used = !copy_of_original;
  return judged;
}

// The SHA-256 of the original at the path, opened as the copy opens it (a link there followed,
// others free to write it meanwhile); none when it cannot be read (the copy then fails with its
// own error).
std::optional<std::string> digest_of_original(const fs::path& original) {
  auto file = platform::ByteFile::open_regular(original, platform::Links::follow);
  if (!file) return std::nullopt;
  auto digest = digest_of(*file, original);
  return digest ? std::optional(std::move(*digest)) : std::nullopt;
}

// Whether a credential that a kept copy lacks may be copied now beside it: its original must
// still hold what it held when the copy began (a record of the names only predates that rule,
// and its copy is finished as before).
std::expected<bool, SystemError> still_as_at_the_copy(const CopyRecord& record,
                                                      const fs::path& original,
                                                      std::string_view name) {
  const bool names_only = std::ranges::none_of(
      record.files, [](const RecordedFile& file) { return file.digest || file.original; });
  if (names_only) return true;
  const auto found = std::ranges::find(record.files, name, &RecordedFile::name);
  if (found == record.files.end() || !found->original) return false;
  auto source = open_exactly(original);
  if (!source) return std::unexpected(source.error());
  if (!*source) return false;
  auto now = digest_of(**source, original);
  if (!now) return std::unexpected(now.error());
  return *now == *found->original;
}

// Removes the files the record names and their partial copies, then the record. Every removal is
// tried; the first failure is answered, and the record then stays.
std::expected<void, SystemError> remove_copy(const fs::path& new_dir, const CopyRecord& record) {
  std::vector<fs::path> files;
  for (const auto& file : record.files) {
    files.push_back(new_dir / file.name);
    for (auto& leftover : leftover_temporaries(new_dir / file.name)) {
      files.push_back(std::move(leftover));
    }
  }
  std::optional<SystemError> first;
  for (const auto& file : files) {
    if (auto removed = remove_file(file); !removed && !first) first = removed.error();
  }
  if (first) return std::unexpected(*first);
  return drop_record(new_dir);
}

// The record of a copy in the folder; none when there is none.
std::expected<std::optional<CopyRecord>, SystemError> read_record(const fs::path& new_dir) {
  const fs::path record = record_path(new_dir);
  if (!entry_present(record)) return std::nullopt;
  auto text = read_file(record);
  if (!text) {
    if (text.error().is(std::errc::no_such_file_or_directory)) return std::nullopt;
    return cannot("read", record, text.error());
  }
  return parse_record(*text);
}

// Settles a copy that a crash, a kill or a failure cut off, when its record is in the folder,
// and answers what of it stays: the files the record names that are still there, as recorded.
// The copy is settled as one set, so that the folder never holds a key and a token that were not
// side by side in the previous product's folder at one moment:
// - When no file was used and every original is there, the copy is removed, to be made again as
//   the previous product's folder is now (a changed original arrives whole, and the credentials
//   as a pair).
// - When a file was used since, or an original is gone (the copy is then the only one left),
//   the copy stays whole and is finished around it. A credential it lacks is copied beside it
//   only when its original still holds what it held when the copy began; otherwise the settling
//   fails, as the two would not belong together.
// The partial copies beside the files go unless the settling fails.
// A copy that a revoke took is removed whole, and nothing of it stays.
// Fails, removing nothing and keeping the record, when a file cannot be judged: it cannot be
// read, it is a link, or it is its own original.
std::expected<std::vector<RecordedFile>, SystemError> settle_cut_off_copy(
    const fs::path& legacy_dir, const fs::path& new_dir) {
  auto record = read_record(new_dir);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::vector<RecordedFile>{};
  if ((*record)->revoked) {
    if (auto removed = remove_copy(new_dir, **record); !removed) {
      return std::unexpected(removed.error());
    }
    return std::vector<RecordedFile>{};
  }
  std::vector<RecordedFile> left;
  bool kept = false;
  for (const auto& file : (*record)->files) {
    if (!entry_present(new_dir / file.name)) continue;
    auto found = judge(new_dir / file.name, legacy_dir / file.name, file.digest);
    if (!found) return std::unexpected(found.error());
    left.push_back(file);
    kept = kept || found->used || !found->original_there;
  }
  if (kept) {
    for (const auto name : kCredentialNames) {
      if (entry_present(new_dir / name) || !entry_exists(legacy_dir / name)) continue;
      auto unchanged = still_as_at_the_copy(**record, legacy_dir / name, name);
      if (!unchanged) return std::unexpected(unchanged.error());
      if (!*unchanged) {
        return std::unexpected(SystemError{
            std::make_error_code(std::errc::operation_canceled),
            fmt::format("cannot copy {} to {}: it changed after the rest of the wallet was copied",
                        display_path(legacy_dir / name), display_path(new_dir / name))});
      }
    }
  }
  for (const auto& name : kCopiedNames) {
    for (const auto& leftover : leftover_temporaries(new_dir / name)) {
      if (auto removed = remove_file(leftover); !removed) return std::unexpected(removed.error());
    }
  }
  if (kept) return left;
  for (const auto& file : left) {
    if (auto removed = remove_file(new_dir / file.name); !removed) {
      return std::unexpected(removed.error());
    }
  }
  return std::vector<RecordedFile>{};
}

// Removes the files a failed copy made (outcomes ignored), then the record once no file it
// names is left; otherwise the record stays, and the next start settles what is there.
void roll_back(const fs::path& new_dir, std::span<const std::string> copied,
               const CopyRecord& record) {
  for (const auto& name : copied) (void)remove_file(new_dir / name);
  const bool any_left = std::ranges::any_of(
      record.files, [&](const RecordedFile& file) { return entry_present(new_dir / file.name); });
  if (!any_left) (void)drop_record(new_dir);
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
  auto settled = settle_cut_off_copy(legacy_dir, new_dir);
  if (!settled) return std::unexpected(settled.error());

  // A copy of a credential, or of the record, that an earlier attempt could not finish.
  for (const auto& file :
       {device_key_path(new_dir), refresh_token_path(new_dir), record_path(new_dir)}) {
    for (const auto& leftover : leftover_temporaries(file)) remove_file_quietly(leftover);
  }

  std::vector<std::string> planned;
  for (const auto name : kCopiedNames) {
    if (!entry_present(new_dir / name) && entry_exists(legacy_dir / name)) {
      planned.emplace_back(name);
    }
  }
  if (planned.empty()) {
    // What a cut-off copy left and the folder's use since made final is complete now.
    if (entry_exists(record_path(new_dir))) {
      if (auto dropped = drop_record(new_dir); !dropped) return std::unexpected(dropped.error());
    }
    return planned;
  }

  // The record covers what the earlier copy left as well as what this one makes, so that a
  // failure here leaves every file of either under it.
  // It also says what each original held when the copy began, so that a copy cut off and kept
  // is finished only from originals that still hold it.
  CopyRecord record{std::move(*settled)};
  for (const auto& name : planned) {
    record.files.push_back(RecordedFile{name, std::nullopt, digest_of_original(legacy_dir / name)});
  }
  std::vector<std::string> copied;
  const auto give_up = [&](SystemError error) {
    roll_back(new_dir, copied, record);
    if (!existed) remove_if_empty_folder(new_dir);
    return std::unexpected(std::move(error));
  };
  if (auto recorded = write_record(new_dir, record); !recorded) return give_up(recorded.error());
  reached(CopyPoint::record_written);

  for (const auto& name : planned) {
    const fs::path from = legacy_dir / name;
    const fs::path to = new_dir / name;
    reached(CopyPoint::copying, name);
    // A copy of our own: the legacy file's rights may let others read the credentials. It
    // takes its name only when whole, and once the record says what it was copied as, so a crash
    // meanwhile never leaves a partial wallet here, nor a file that cannot be judged.
    std::optional<SystemError> unrecorded;
    const auto record_digest =
        [&](const platform::Sha256Digest& written) -> std::expected<void, SystemError> {
      find_file(record, name)->digest = platform::to_hex(written);
      auto recorded = write_record(new_dir, record);
      if (!recorded) unrecorded = recorded.error();
      return recorded;
    };
    if (auto copy = copy_private_file(from, to, record_digest); !copy) {
      if (unrecorded) return give_up(*unrecorded);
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

std::expected<void, platform::SystemError> mark_unsettled_copy_revoked(const fs::path& new_dir) {
  auto record = read_record(new_dir);
  if (!record) return std::unexpected(record.error());
  if (!*record || (*record)->revoked) return {};
  (*record)->revoked = true;
  return write_record(new_dir, **record);
}

std::expected<void, platform::SystemError> discard_unsettled_copy(const fs::path& new_dir) {
  auto record = read_record(new_dir);
  if (!record) return std::unexpected(record.error());
  if (!*record) return {};
  if (!(*record)->revoked) {
    // Marked first, so that what cannot be removed now is never used. A mark that cannot be
    // written does not keep the rest from going.
    (*record)->revoked = true;
    (void)write_record(new_dir, **record);
  }
  return remove_copy(new_dir, **record);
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
