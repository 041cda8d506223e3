#include "paths/display.hpp"

#include "text/utf8.hpp"

namespace nurv::paths {

std::string display_path(const std::filesystem::path& path) {
  const auto& native = path.native();
#ifdef _WIN32
  return text::lossy_utf16(std::u16string(native.begin(), native.end()));
#else
  return text::lossy_utf8(native);
#endif
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace nurv::paths
