// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <string>

#include <fmt/format.h>

#include "platform/system_error.hpp"
#include "platform/wide_text_windows.hpp"

namespace nurv::platform {
namespace {

// The portable kind of the Windows errors that callers test; others keep the system category.
std::error_code error_code_of(int os_error) {
  // Turns Windows and Winsock error numbers into SystemError. error_code_of maps the numbers that
  // callers test onto portable errc kinds and leaves all others in the system category. message_of
  // fetches the system's US-English message, converts it to UTF-8, trims the trailing line end and
  // replaces inserts through without_inserts. system_error_from_os joins both, and
  // last_system_error reads GetLastError.
  switch (os_error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_MOD_NOT_FOUND:
      // Several different Windows errors share one kind here, so callers testing for "not found"
      // need not tell them apart.
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    // A Winsock access error falls into the same kind as file access errors.
    case WSAEACCES:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    case ERROR_DIR_NOT_EMPTY:
      return std::make_error_code(std::errc::directory_not_empty);
    case ERROR_DIRECTORY:
      return std::make_error_code(std::errc::not_a_directory);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return std::make_error_code(std::errc::not_enough_memory);
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case WSAEINVAL:
      return std::make_error_code(std::errc::invalid_argument);
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return std::make_error_code(std::errc::broken_pipe);
    case WSAECONNREFUSED:
      return std::make_error_code(std::errc::connection_refused);
    case WSAECONNRESET:
      return std::make_error_code(std::errc::connection_reset);
    case WSAECONNABORTED:
      return std::make_error_code(std::errc::connection_aborted);
    case WSAETIMEDOUT:
    case ERROR_TIMEOUT:
      return std::make_error_code(std::errc::timed_out);
    case WSAEADDRINUSE:
      return std::make_error_code(std::errc::address_in_use);
    case WSAENETUNREACH:
      return std::make_error_code(std::errc::network_unreachable);
    case WSAEHOSTUNREACH:
      return std::make_error_code(std::errc::host_unreachable);
    case WSAEWOULDBLOCK:
      return std::make_error_code(std::errc::operation_would_block);
    default:
      // Unmapped numbers keep their raw value in the system category, so they compare equal to no
      // errc value.
      return std::error_code(os_error, std::system_category());
  }
}

// The system's message for the error in UTF-8, without the trailing line end.
std::string message_of(int os_error) {
  wchar_t* buffer = nullptr;
  // FormatMessageW allocates the buffer itself. IGNORE_INSERTS leaves "%1" in the text for
  // without_inserts to handle, and the language is fixed to US English.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(os_error), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text = narrow(std::wstring_view(buffer, length));
  // The buffer is released even when the length is 0, as long as one was allocated.
  if (buffer != nullptr) LocalFree(buffer);
  // System messages end with a line break, which would otherwise split the "(os error N)" suffix
  // onto a new line.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  // A number with no message, or one whose conversion fails, still gets display text.
  if (text.empty()) text = "Unknown error";
  return without_inserts(text);
}

}  // namespace

SystemError system_error_from_os(int os_error) {
  // The display text is the message followed by the raw number, for example "... (os error 5)".
  return SystemError{error_code_of(os_error),
                     fmt::format("{} (os error {})", message_of(os_error), os_error)};
}

SystemError last_system_error() {
  return system_error_from_os(static_cast<int>(GetLastError()));
}

}  // namespace nurv::platform
