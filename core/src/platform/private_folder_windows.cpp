#include <windows.h>

#include "platform/private_folder.hpp"

namespace nurv::platform {

std::expected<void, SystemError> create_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(system_error_from(ec));
  return {};
}

std::expected<void, SystemError> sync_folder(const std::filesystem::path& folder) {
  // A folder opened as such (backup semantics) and for writing can be flushed like a file.
  HANDLE handle = CreateFileW(folder.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_system_error());
  const bool flushed = FlushFileBuffers(handle) != 0;
  const DWORD error = flushed ? ERROR_SUCCESS : GetLastError();
  CloseHandle(handle);
  // A file system that cannot flush a folder says so; there is nothing more to wait for.
  if (flushed || error == ERROR_INVALID_FUNCTION) return {};
  return std::unexpected(system_error_from_os(static_cast<int>(error)));
}

}  // namespace nurv::platform
