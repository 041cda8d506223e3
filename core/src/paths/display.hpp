#pragma once
// Paths as UTF-8 text for messages, and back.

#include <filesystem>
#include <string>
#include <string_view>

namespace nurv::paths {

// The path as UTF-8 text; parts that are not valid Unicode become U+FFFD.
std::string display_path(const std::filesystem::path& path);
// A path from UTF-8 text (as the page sends it).
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace nurv::paths
