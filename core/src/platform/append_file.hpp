#pragma once
// A file opened for appending that other readers and writers may open, and delete, while it is
// open. Never inherited by child processes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/system_error.hpp"

namespace nurv::platform {

class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Opens the file for appending, creating it when missing (on Linux for its owner only).
  static std::expected<AppendFile, SystemError> open(const std::filesystem::path& path);
  // Appends all of data at the end of the file.
  std::expected<void, SystemError> append(std::string_view data);

 private:
  explicit AppendFile(std::intptr_t native) : native_(native) {}
  void close();
  std::intptr_t native_ = -1;
};

}  // namespace nurv::platform
