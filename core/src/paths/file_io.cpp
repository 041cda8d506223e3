/*
 * Reads whole files, writes them durably over platform::ByteFile, and copies files through a
 * temporary beside the destination, named after it with a mark and the process id. The copy is
 * hashed as written, may be refused by a caller hook seeing that digest, then moved into place
 * with replace_file. leftover_temporaries matches that naming for any process id, so copies cut
 * off earlier can be found and removed. Written files are synced before they are closed.
 */
#include "paths/file_io.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/byte_file.hpp"
#include "platform/process_id.hpp"
#include "platform/replace_file.hpp"

namespace nurv::paths {
namespace {

// Between a file's name and the process id in the name of its temporary copy.
constexpr const char* kTemporaryMark = ".tmp-";

// Closes a written file once its content is on the disk.
std::expected<void, platform::SystemError> sync_and_close(platform::ByteFile& file) {
  if (auto synced = file.sync(); !synced) return std::unexpected(synced.error());
  return file.close();
}

// Hash faults arrive as text only; wrapping them as io_error gives every failure the same
// SystemError type.
platform::SystemError digest_error(const std::string& text) {
  return platform::SystemError{std::make_error_code(std::errc::io_error), text};
}

// Copies the content and answers the SHA-256 of the bytes written.
std::expected<platform::Sha256Digest, platform::SystemError> copy_content(
    const std::filesystem::path& from, const std::filesystem::path& to) {
  auto source = platform::ByteFile::open_regular(from, platform::Links::follow);
  if (!source) return std::unexpected(source.error());
  auto target = platform::ByteFile::create(to);
  if (!target) return std::unexpected(target.error());
  auto hash = platform::Sha256::create();
  if (!hash) return std::unexpected(digest_error(hash.error()));
  // Each piece is written and then hashed, so the digest covers exactly the bytes that reached the
  // target.
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    auto got = source->read(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    const std::span<const char> piece(buffer.data(), *got);
    auto written = target->write_all(piece);
    if (!written) return std::unexpected(written.error());
    if (auto hashed = hash->update(piece); !hashed) {
      return std::unexpected(digest_error(hashed.error()));
    }
  }
  // The digest is taken only after the target is synced and closed, so the hook sees a finished
  // file.
  if (auto closed = sync_and_close(*target); !closed) return std::unexpected(closed.error());
  auto digest = hash->finish();
  if (!digest) return std::unexpected(digest_error(digest.error()));
  return *digest;
}

}  // namespace

bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A status error counts as absence; status follows links, so a link to nothing answers false.
  return !ec && std::filesystem::exists(status);
}

std::expected<std::string, platform::SystemError> read_file(const std::filesystem::path& path) {
  auto file = platform::ByteFile::open_regular(path, platform::Links::follow);
  if (!file) return std::unexpected(file.error());
  std::string content;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    auto got = file->read(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    content.append(buffer.data(), *got);
  }
  return content;
}

std::expected<void, platform::SystemError> write_file(const std::filesystem::path& path,
                                                      std::string_view bytes) {
  auto file = platform::ByteFile::create(path);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write_all(bytes); !written) return std::unexpected(written.error());
  return sync_and_close(*file);
}

// Example: /d/key.json in process 42 becomes /d/key.json.tmp-42.
std::filesystem::path temporary_name(const std::filesystem::path& path) {
  auto name = path.filename();
  name += kTemporaryMark;
  name += std::to_string(platform::current_process_id());
  return path.parent_path() / name;
}

std::vector<std::filesystem::path> leftover_temporaries(const std::filesystem::path& path) {
  auto prefix = path.filename();
  prefix += kTemporaryMark;
  const auto& start = prefix.native();
  const auto is_digit = [](auto c) { return c >= '0' && c <= '9'; };
  std::vector<std::filesystem::path> found;
  std::error_code error;
  // A folder that cannot be listed, or an error midway, ends the scan with what was found so far.
  for (std::filesystem::directory_iterator entry(path.parent_path(), error), end;
       !error && entry != end; entry.increment(error)) {
    const auto filename = entry->path().filename();
    const auto& name = filename.native();
    // The mark must be followed by at least one byte, all digits: key.json.tmp-42 matches,
    // key.json.tmp- and key.json.tmp-4x do not.
    if (name.size() <= start.size() || !name.starts_with(start) ||
        !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(start.size()), name.end(),
                     is_digit)) {
      continue;
    }
    // A write leaves a file; a link in its place goes as a link. A folder is no leftover.
    std::error_code kind_error;
    const auto kind = entry->symlink_status(kind_error);
    if (!kind_error &&
        (std::filesystem::is_regular_file(kind) || std::filesystem::is_symlink(kind))) {
      found.push_back(entry->path());
    }
  }
  return found;
}

std::expected<void, platform::SystemError> copy_private_file(const std::filesystem::path& from,
                                                             const std::filesystem::path& to,
                                                             const BeforeNaming& before_naming) {
  const auto temporary = temporary_name(to);
  const auto copy = [&]() -> std::expected<void, platform::SystemError> {
    auto digest = copy_content(from, temporary);
    if (!digest) return std::unexpected(digest.error());
    // A refusal here stops the copy before the destination is touched.
    if (before_naming) {
      if (auto ready = before_naming(*digest); !ready) return ready;
    }
    return platform::replace_file(temporary, to);
  };
  auto copied = copy();
  // Any failure, including a refusal by before_naming, removes the temporary; a removal error is
  // ignored so the original failure is returned.
  if (!copied) {
    std::error_code error;
    std::filesystem::remove(temporary, error);
  }
  return copied;
}

}  // namespace nurv::paths
