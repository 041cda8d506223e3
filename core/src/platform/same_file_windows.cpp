#include <windows.h>

#include <optional>

#include "platform/same_file.hpp"

namespace nurv::platform {

namespace {

struct FileId {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
};

// The volume and file ID of what the path leads to, links followed; none when nothing is there.
// Reading attributes needs no access that another program's open file could refuse.
std::expected<std::optional<FileId>, SystemError> file_id(const std::filesystem::path& path) {
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return std::unexpected(system_error_from_os(static_cast<int>(error)));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = GetFileInformationByHandle(handle, &info) != 0;
  const DWORD error = read ? ERROR_SUCCESS : GetLastError();
  CloseHandle(handle);
  if (!read) return std::unexpected(system_error_from_os(static_cast<int>(error)));
  return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

}  // namespace

std::expected<bool, SystemError> same_file(const std::filesystem::path& a,
                                           const std::filesystem::path& b) {
  auto left = file_id(a);
  if (!left) return std::unexpected(left.error());
  auto right = file_id(b);
  if (!right) return std::unexpected(right.error());
  if (!*left || !*right) return false;
  return (*left)->volume == (*right)->volume && (*left)->high == (*right)->high &&
         (*left)->low == (*right)->low;
}

}  // namespace nurv::platform
