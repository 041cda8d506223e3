/*
 * Linux paths are raw bytes: display text repairs invalid UTF-8, and UTF-8 text becomes a path
 * unchanged.
 */
#include "platform/path_text.hpp"

namespace nurv::platform {

std::string path_display_text(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

}  // namespace nurv::platform
