#pragma once
// A file read or written in large pieces straight through the OS, without stream buffering.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "platform/system_error.hpp"

namespace nurv::platform {

// Whether opening a file goes on through a link at its path.
enum class Links { refuse, follow };

class ByteFile {
 public:
  // Opens the regular file at the path (a link there followed) for reading from start to end: a
  // pipe, a device or a folder is refused at once, a pipe without waiting for a writer. Others
  // may read and delete the file meanwhile but, on Windows, not write it.
  static std::expected<ByteFile, SystemError> open_read(const std::filesystem::path& path);
  // Opens a regular file for reading, never waiting: a pipe, a device or a folder is refused at
  // once (a pipe without waiting for a writer). By default exactly the entry at the path: a link
  // there is not followed but refused (std::errc::too_many_symbolic_link_levels); with
  // Links::follow the file it leads to is opened. Others may write to and delete the file
  // meanwhile.
  static std::expected<ByteFile, SystemError> open_regular(const std::filesystem::path& path,
                                                           Links links = Links::refuse);
  // Creates the file or empties an existing one. On Linux a new file is for its owner only, or,
  // when executable, may also be read and run by others.
  static std::expected<ByteFile, SystemError> create(const std::filesystem::path& path,
                                                     bool executable = false);

  ByteFile(ByteFile&& other) noexcept;
  ByteFile& operator=(ByteFile&& other) noexcept;
  ByteFile(const ByteFile&) = delete;
  ByteFile& operator=(const ByteFile&) = delete;
  ~ByteFile();

  // Reads up to buffer.size() bytes; 0 means end of file.
  std::expected<std::size_t, SystemError> read(std::span<char> buffer);
  std::expected<std::uint64_t, SystemError> size();
  // Moves the read position to `offset` bytes from the start.
  std::expected<void, SystemError> seek(std::uint64_t offset);
  // Where the open file lies now, as the system names it (absolute, links resolved).
  std::expected<std::filesystem::path, SystemError> location();
  std::expected<void, SystemError> write_all(std::span<const char> data);
  // Waits until what was written is on the disk, so that it survives a power cut.
  std::expected<void, SystemError> sync();
  // Closes the file, reporting a failure that the destructor would swallow.
  std::expected<void, SystemError> close();

 private:
  explicit ByteFile(std::intptr_t native) : native_(native) {}
  std::intptr_t native_ = -1;
};

// Where a folder lies, named the way ByteFile::location names the place of a file in it, so the
// two compare like with like (on Windows a substituted or mapped drive, or a short name, is
// resolved to the folder's real place).
std::expected<std::filesystem::path, SystemError> folder_location(
    const std::filesystem::path& folder);

// Whether two absolute paths name the same place by the system's rules for names: exactly on
// Linux, ignoring case on Windows.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace nurv::platform
