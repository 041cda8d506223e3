/*
 * Converts between Windows UTF-16 paths and UTF-8 text with two calls each: the first measures the
 * output length, the second converts into a buffer of exactly that size.
 */
#include <windows.h>

#include "platform/path_text.hpp"

namespace nurv::platform {

std::string path_display_text(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  // Empty input returns at once, so the conversion calls below always get a non-zero length.
  if (wide.empty()) return {};
  // Without WC_ERR_INVALID_CHARS, unpaired surrogates become U+FFFD.
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                      nullptr, nullptr);
  return text;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // The buffer holds exactly the measured count; no terminator is needed because the input length
  // is passed explicitly.
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return std::filesystem::path(wide);
}

}  // namespace nurv::platform
