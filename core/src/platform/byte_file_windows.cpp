/*
 * ByteFile on Windows over a HANDLE kept as an integer, with -1 as the empty state. Each opener
 * wraps the handle in a ByteFile right after CreateFileW, so an early return after a failed type
 * or attribute check closes it through the destructor. location and folder_location share
 * final_path, which gives both in one normalized DOS form, so same_path can compare a file's place
 * with a folder's. Each read or write call passes at most 0x40000000 bytes, which fits the DWORD
 * count those calls take.
 */
#include <windows.h>

#include <string>
#include <utility>

#include "platform/byte_file.hpp"

namespace nurv::platform {

namespace {

HANDLE as_handle(std::intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}

// The place of an open file or folder as the system names it: drive substitutions, mapped drives,
// short names and links resolved.
std::expected<std::filesystem::path, SystemError> final_path(HANDLE handle) {
  // GetFinalPathNameByHandleW answers the length without the terminating zero when the name fits,
  // and the size it needs, zero included, when it does not. A length below the buffer size
  // therefore means the name is complete.
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::unexpected(last_system_error());
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(length);  // the size it needs, terminating zero included
  }
  // "\\?\C:\..." and "\\?\UNC\server\share\..." as the ordinary DOS forms.
  if (name.starts_with(L"\\\\?\\UNC\\")) return std::filesystem::path(L"\\\\" + name.substr(8));
  // This shorter prefix is tested only after the UNC one, because "\\?\UNC\srv\share\f" also
  // starts with it and losing four characters would leave "UNC\srv\share\f". Here
  // "\\?\C:\data\key" becomes "C:\data\key".
  if (name.starts_with(L"\\\\?\\")) return std::filesystem::path(name.substr(4));
  // A name without either prefix is returned unchanged.
  return std::filesystem::path(name);
}

// A pipe or a device (a console, a port): no file to read from start to end.
SystemError not_a_file() {
  return SystemError{std::make_error_code(std::errc::invalid_argument), "not a regular file"};
}

}  // namespace

std::expected<ByteFile, SystemError> ByteFile::open_read(const std::filesystem::path& path) {
  // Sharing read and delete but not write means another open for writing fails while this one is
  // open. FILE_FLAG_SEQUENTIAL_SCAN hints that reading goes from start to end.
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_system_error());
  ByteFile opened(reinterpret_cast<std::intptr_t>(file));
  // GetFileType tells a disk file from a pipe, console or port. Returning the error destroys
  // opened, which closes the handle.
  if (GetFileType(file) != FILE_TYPE_DISK) return std::unexpected(not_a_file());
  return opened;
}

std::expected<ByteFile, SystemError> ByteFile::open_regular(const std::filesystem::path& path,
                                                            Links links) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target; the attributes of
  // the opened handle then tell it apart. Shared for writing: the worker's log may be open.
  const DWORD follow = links == Links::follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | follow, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_system_error());
  // The handle is wrapped at once, so each early return below closes it.
  ByteFile file(reinterpret_cast<std::intptr_t>(handle));
  if (GetFileType(handle) != FILE_TYPE_DISK) return std::unexpected(not_a_file());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::unexpected(last_system_error());
  // The link test comes before the folder test, so a link to a folder is reported as a link.
  if (links == Links::refuse && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::unexpected(SystemError{
        std::make_error_code(std::errc::too_many_symbolic_link_levels), "the file is a link"});
  }
  // A folder is refused with ERROR_ACCESS_DENIED, the code Windows gives for opening a folder as a
  // file.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(system_error_from_os(ERROR_ACCESS_DENIED));
  }
  return file;
}

// The executable flag is ignored here. CREATE_ALWAYS empties an existing file, and FILE_SHARE_READ
// lets others read the file, but not write or delete it, while it is open.
std::expected<ByteFile, SystemError> ByteFile::create(const std::filesystem::path& path, bool) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_system_error());
  return ByteFile(reinterpret_cast<std::intptr_t>(file));
}

std::expected<std::size_t, SystemError> ByteFile::read(std::span<char> buffer) {
  DWORD count = 0;
  // ReadFile takes a DWORD. The cap keeps the cast from cutting a larger span, and the caller sees
  // a short count and reads again. A successful count of 0 is end of file.
  const DWORD wanted =
      static_cast<DWORD>(buffer.size() > 0x40000000u ? 0x40000000u : buffer.size());
  if (!ReadFile(as_handle(native_), buffer.data(), wanted, &count, nullptr)) {
    return std::unexpected(last_system_error());
  }
  return static_cast<std::size_t>(count);
}

std::expected<std::uint64_t, SystemError> ByteFile::size() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(as_handle(native_), &size)) return std::unexpected(last_system_error());
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::expected<void, SystemError> ByteFile::seek(std::uint64_t offset) {
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(as_handle(native_), position, nullptr, FILE_BEGIN)) {
    return std::unexpected(last_system_error());
  }
  return {};
}

std::expected<std::filesystem::path, SystemError> ByteFile::location() {
  return final_path(as_handle(native_));
}

std::expected<void, SystemError> ByteFile::write_all(std::span<const char> data) {
  while (!data.empty()) {
    DWORD count = 0;
    const DWORD wanted = static_cast<DWORD>(data.size() > 0x40000000u ? 0x40000000u : data.size());
    if (!WriteFile(as_handle(native_), data.data(), wanted, &count, nullptr)) {
      return std::unexpected(last_system_error());
    }
    // count may be less than wanted; subspan leaves the rest for the next pass.
    data = data.subspan(count);
  }
  return {};
}

std::expected<void, SystemError> ByteFile::sync() {
  // FlushFileBuffers writes out what Windows still buffers for the file and has the drive store
  // it; it needs the write access that create gives.
  if (!FlushFileBuffers(as_handle(native_))) return std::unexpected(last_system_error());
  return {};
}

std::expected<void, SystemError> ByteFile::close() {
  if (native_ == -1) return {};
  HANDLE file = as_handle(std::exchange(native_, -1));
  // native_ is already -1 before CloseHandle runs, so a failed close is not tried again by the
  // destructor.
  if (!CloseHandle(file)) return std::unexpected(last_system_error());
  return {};
}

std::expected<std::filesystem::path, SystemError> folder_location(
    const std::filesystem::path& folder) {
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder; reading its attributes needs no other access.
  HANDLE handle = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_system_error());
  // The handle is closed whatever final_path answers.
  auto location = final_path(handle);
  CloseHandle(handle);
  return location;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // make_preferred turns every '/' into '\' before the case-ignoring ordinal comparison, so
  // "C:/Data/x" equals "c:\data\X".
  const std::wstring left = std::filesystem::path(a).make_preferred().native();
  const std::wstring right = std::filesystem::path(b).make_preferred().native();
  return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                              static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace nurv::platform
