/*
 * Asks GetModuleFileNameW for the executable's path, starting at MAX_PATH characters and doubling
 * the buffer while the answer fills it. It gives up with ERROR_INSUFFICIENT_BUFFER once the buffer
 * reaches 32768 characters.
 */
#include <windows.h>

#include <string>

#include "platform/current_exe.hpp"

namespace nurv::platform {

std::expected<std::filesystem::path, SystemError> current_exe_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::unexpected(last_system_error());
    // A length equal to the buffer size means the name was cut, so only a shorter one is taken.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768)
      return std::unexpected(system_error_from_os(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace nurv::platform
