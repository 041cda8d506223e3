#pragma once
// The operating system's error for a file, folder, process or socket operation:
// a kind that callers can test (not found, permission denied, ...) and a display text.

#include <string>
#include <string_view>
#include <system_error>

namespace nurv::platform {

struct SystemError {
  std::error_code code;  // compare with std::errc values to tell the kind
  std::string text;      // display text, quoted inside the callers' own sentences

  bool is(std::errc kind) const { return code == kind; }
};

// From an errno value (Linux) or a GetLastError / WSAGetLastError value (Windows).
SystemError system_error_from_os(int os_error);
// From the calling thread's last OS error.
SystemError last_system_error();
// From a std::error_code, e.g. one reported by std::filesystem.
SystemError system_error_from(std::error_code code);

// A system message read without its inserts (Windows leaves "%1" in "Bad EXE format for %1."),
// with each insert ("%1" to "%99", with or without a "!format!" part) read as "the file", or
// "The file" where a sentence begins: the errors shown are those of file, folder, process and
// socket operations, whose inserts name the file concerned.
std::string without_inserts(std::string_view message);

}  // namespace nurv::platform
