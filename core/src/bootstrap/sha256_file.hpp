#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace nurv {

// The SHA-256 of the file's contents as 64 lowercase hexadecimal characters, read in pieces of
// 64 KiB; or "Could not read {path}: {reason}".
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

// A computed digest against the expected one: both 64 characters, ASCII letter case ignored.
bool digest_matches(std::string_view computed, std::string_view expected);

}  // namespace nurv
