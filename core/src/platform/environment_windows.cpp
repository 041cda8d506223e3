/*
 * Reads a variable through the wide Windows API straight into a UTF-16 path, telling unset from
 * empty by the last error.
 */
#include <windows.h>

#include <string>

#include "platform/environment.hpp"

namespace nurv::platform {

std::optional<std::filesystem::path> env_path(const char* name) {
  std::wstring wide_name;
  // Each byte of the name becomes one UTF-16 unit as it stands, with no UTF-8 decoding.
  for (const char* p = name; *p != '\0'; ++p) wide_name.push_back(static_cast<wchar_t>(*p));
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::filesystem::path();  // set but empty
  }
  std::wstring value(size, L'\0');
  // The variable may change between the two calls; retry until the buffer is large enough.
  while (true) {
    SetLastError(ERROR_SUCCESS);
    const DWORD written = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (written == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::filesystem::path();
    }
    // A value that fits returns its length without the null, less than size: "C:\x" with size 5
    // gives 4.
    if (written < size) {
      value.resize(written);
      return std::filesystem::path(value);
    }
    // Otherwise the value grew, and written is the size it needs now, null included.
    size = written;
    value.assign(size, L'\0');
  }
}

}  // namespace nurv::platform
