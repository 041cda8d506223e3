#include "paths/display.hpp"

#include "text/utf8.hpp"

namespace nurv::paths {

std::string display_path(const std::filesystem::path& path) {
  const auto& native = path.native();
  if constexpr (sizeof(std::filesystem::path::value_type) == 1) {
    return text::lossy_utf8(std::string_view(native.data(), native.size()));
  } else {
    std::u16string units(native.begin(), native.end());
    return text::lossy_utf16(units);
  }
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace nurv::paths
