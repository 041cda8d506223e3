#pragma once
// Whole-file reads and writes with the system error of the failing step.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sha256.hpp"
#include "platform/system_error.hpp"

namespace nurv::paths {

// Does an entry exist (can its metadata be read, following links)?
bool entry_exists(const std::filesystem::path& path);

// The whole content of a regular file (a link at the path is followed). A pipe, a device or a
// folder is refused at once, without waiting for a writer.
std::expected<std::string, platform::SystemError> read_file(const std::filesystem::path& path);
// Creates the file (on Linux for its owner only) or replaces its content, and returns once the
// content is on the disk.
std::expected<void, platform::SystemError> write_file(const std::filesystem::path& path,
                                                      std::string_view bytes);
// The name beside `path` under which a file is written before it takes `path`'s own name:
// "<name>.tmp-<process id>", so that two processes never write the same one.
std::filesystem::path temporary_name(const std::filesystem::path& path);
// The files beside `path` named as temporary_name(path) names them for any process id: what a
// write or copy that was cut off (by a crash, a kill, a power cut) left behind. Regular files and
// links only (a link is listed as itself, so removing it leaves its target); folders so named are
// not leftovers. None when the folder cannot be read.
std::vector<std::filesystem::path> leftover_temporaries(const std::filesystem::path& path);
// Copies a regular file's content (read as read_file reads) into a file created like write_file's
// (on Linux for its owner only, whatever the source's rights), replacing a file there. The copy is
// written under temporary_name(to) and takes the name `to` only once it is whole and on the disk,
// so `to` never holds a part of it, even after a crash; on failure the temporary file is removed.
// `before_naming`, when given, gets the SHA-256 of the bytes written once the copy is whole and on
// the disk, before it takes its name; a failure it answers fails the copy.
using BeforeNaming =
    std::function<std::expected<void, platform::SystemError>(const platform::Sha256Digest&)>;
std::expected<void, platform::SystemError> copy_private_file(
    const std::filesystem::path& from, const std::filesystem::path& to,
    const BeforeNaming& before_naming = {});

}  // namespace nurv::paths
