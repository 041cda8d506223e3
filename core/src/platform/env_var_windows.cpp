/*
 * Reads a variable through the wide Windows API and converts its UTF-16 value to UTF-8.
 */
#include <windows.h>

#include <string>

#include "platform/env_var.hpp"
#include "platform/wide_text_windows.hpp"

namespace nurv::platform {

namespace {}  // namespace

std::optional<std::string> read_env_var(const std::string& name) {
  const std::wstring wide_name = widen(name);
  // Cleared first, so that a zero size with no error is read as set but empty.
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The first call's size counts the terminating null; a successful second call returns the length
  // without it, so the resize drops it.
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(size);
  if (value.empty()) return std::string();
  return narrow(value);
}

}  // namespace nurv::platform
