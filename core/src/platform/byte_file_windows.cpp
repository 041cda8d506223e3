#include <windows.h>

#include <utility>

#include "platform/byte_file.hpp"

namespace nurv::platform {

namespace {

HANDLE as_handle(std::intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}

}  // namespace

std::expected<ByteFile, SystemError> ByteFile::open_read(const std::filesystem::path& path) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_system_error());
  return ByteFile(reinterpret_cast<std::intptr_t>(file));
}

std::expected<ByteFile, SystemError> ByteFile::create(const std::filesystem::path& path, bool) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_system_error());
  return ByteFile(reinterpret_cast<std::intptr_t>(file));
}

std::expected<std::size_t, SystemError> ByteFile::read(std::span<char> buffer) {
  DWORD count = 0;
  const DWORD wanted =
      static_cast<DWORD>(buffer.size() > 0x40000000u ? 0x40000000u : buffer.size());
  if (!ReadFile(as_handle(native_), buffer.data(), wanted, &count, nullptr)) {
    return std::unexpected(last_system_error());
  }
  return static_cast<std::size_t>(count);
}

std::expected<void, SystemError> ByteFile::write_all(std::span<const char> data) {
  while (!data.empty()) {
    DWORD count = 0;
    const DWORD wanted = static_cast<DWORD>(data.size() > 0x40000000u ? 0x40000000u : data.size());
    if (!WriteFile(as_handle(native_), data.data(), wanted, &count, nullptr)) {
      return std::unexpected(last_system_error());
    }
    data = data.subspan(count);
  }
  return {};
}

std::expected<void, SystemError> ByteFile::close() {
  if (native_ == -1) return {};
  HANDLE file = as_handle(std::exchange(native_, -1));
  if (!CloseHandle(file)) return std::unexpected(last_system_error());
  return {};
}

}  // namespace nurv::platform
