/*
 * Windows AppendFile over a HANDLE kept as an integer. FILE_APPEND_DATA without plain write access
 * makes every write go to the current end, and OPEN_ALWAYS creates the file when it is missing.
 * append loops until every byte is written.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/append_file.hpp"

namespace nurv::platform {

std::expected<AppendFile, SystemError> AppendFile::open(const std::filesystem::path& path) {
  // Not inheritable (no security attributes); shared so that others may read and delete it.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_system_error());
  // -1 marks the empty state; it is the value of INVALID_HANDLE_VALUE, which the check above never
  // lets through.
  return AppendFile(reinterpret_cast<std::intptr_t>(file));
}

std::expected<void, SystemError> AppendFile::append(std::string_view data) {
  while (!data.empty()) {
    DWORD put = 0;
    // WriteFile takes a DWORD count, so a view longer than its maximum goes out in pieces, and put
    // may be fewer bytes still; the loop sends the rest.
    DWORD want =
        static_cast<DWORD>(std::min<std::size_t>(data.size(), std::numeric_limits<DWORD>::max()));
    if (!WriteFile(reinterpret_cast<HANDLE>(native_), data.data(), want, &put, nullptr)) {
      return std::unexpected(last_system_error());
    }
    data.remove_prefix(put);
  }
  return {};
}

void AppendFile::close() {
  if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, -1)));
}

}  // namespace nurv::platform
