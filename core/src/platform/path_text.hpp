#pragma once
// Paths as UTF-8 text and back.

#include <filesystem>
#include <string>
#include <string_view>

namespace nurv::platform {

// The path for display: parts that are not valid Unicode become U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

// A path from UTF-8 text (environment values, configuration).
std::filesystem::path path_from_utf8(std::string_view text);

// Valid UTF-8 from any bytes: each invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace nurv::platform
