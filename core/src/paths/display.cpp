/*
 * Converts between paths and UTF-8 text; on Windows the native UTF-16 units are copied into a
 * u16string before the lossy conversion.
 */
#include "paths/display.hpp"

#include "unicode/unicode.hpp"

namespace nurv::paths {

std::string display_path(const std::filesystem::path& path) {
  const auto& native = path.native();
#ifdef _WIN32
  return unicode::to_utf8_lossy(std::u16string(native.begin(), native.end()));
#else
  return unicode::to_utf8_lossy(native);
#endif
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace nurv::paths
