// Winsock implementation. WSAStartup runs once per process, on first use.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "platform/socket.hpp"

namespace nurv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Winsock sockets behind the same interface. resolve and connect first call ensure_winsock, which
// runs WSAStartup once per process and keeps its result, so each later call reports the same
// startup failure. The SOCKET is stored in TcpStream's intptr_t field and read back through
// as_socket. connect switches the socket to non-blocking, waits for it with select until the
// deadline, and then switches back to blocking, so that recv and send are bounded by the
// millisecond limits set_timeout stores. Winsock failures are read with WSAGetLastError and
// converted through system_error_from_os.
std::expected<void, SystemError> ensure_winsock() {
  static std::once_flag once;
  static int startup_error = 0;
  std::call_once(once, [] {
    WSADATA data{};
    // startup_error is written only inside call_once, so the read below sees the finished value
    // from any thread.
    startup_error = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (startup_error != 0) return std::unexpected(system_error_from_os(startup_error));
  return {};
}

SystemError last_socket_error() {
  // Winsock keeps its own per-thread error, so socket calls read WSAGetLastError rather than
  // last_system_error.
  return system_error_from_os(::WSAGetLastError());
}

SystemError zero_timeout_error() {
  return SystemError{std::make_error_code(std::errc::invalid_argument),
                     "cannot set a 0 duration timeout"};
}

SOCKET as_socket(std::intptr_t native) {
  return static_cast<SOCKET>(native);
}

std::expected<void, SystemError> set_timeout(SOCKET socket, int option,
                                             std::chrono::nanoseconds limit) {
  if (limit <= std::chrono::nanoseconds::zero()) return std::unexpected(zero_timeout_error());
  // Winsock takes milliseconds as a DWORD, where 0 would mean no limit.
  auto millis = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
  if (millis < 1) millis = 1;
  // Very long limits are clamped so the value fits a DWORD.
  if (millis > static_cast<long long>(MAXDWORD - 1)) millis = MAXDWORD - 1;
  const DWORD value = static_cast<DWORD>(millis);
  if (::setsockopt(socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&value),
                   sizeof value) != 0) {
    return std::unexpected(last_socket_error());
  }
  return {};
}

std::expected<void, SystemError> set_nonblocking(SOCKET socket, bool on) {
  u_long mode = on ? 1 : 0;
  if (::ioctlsocket(socket, FIONBIO, &mode) != 0) return std::unexpected(last_socket_error());
  return {};
}

// Waits with select() (which, unlike WSAPoll on older systems, reports a refused connect)
// until the pending connect finishes or the deadline passes.
std::expected<void, SystemError> finish_connect(SOCKET socket, Clock::time_point deadline) {
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return std::unexpected(system_error_from_os(WSAETIMEDOUT));
    const auto micros = std::chrono::ceil<std::chrono::microseconds>(left).count();
    timeval tv{};
    const long long seconds = micros / 1'000'000;
    // Windows timeval fields are long, so the seconds are clamped to LONG_MAX. For example, 2.5 s
    // left gives tv_sec 2 and tv_usec 500000.
    tv.tv_sec = seconds > LONG_MAX ? LONG_MAX : static_cast<long>(seconds);
    tv.tv_usec = static_cast<long>(micros % 1'000'000);
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    // Winsock ignores select's first argument. A connect that succeeds marks the socket writable,
    // and one that fails marks it in the except set.
    const int ready = ::select(0, nullptr, &writable, &failed, &tv);
    if (ready == SOCKET_ERROR) return std::unexpected(last_socket_error());
    // The wait is retried with the remaining time; the deadline check at the top ends the loop.
    if (ready == 0) continue;  // the deadline check above decides
    int pending = 0;
    int length = sizeof pending;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) !=
        0) {
      return std::unexpected(last_socket_error());
    }
    // SO_ERROR gives the specific reason when Winsock has recorded one.
    if (pending != 0) return std::unexpected(system_error_from_os(pending));
    // A socket in the except set with no recorded error is still reported as refused.
    if (FD_ISSET(socket, &failed)) return std::unexpected(system_error_from_os(WSAECONNREFUSED));
    return {};
  }
}

}  // namespace

std::expected<std::vector<SocketAddress>, SystemError> resolve(const std::string& host,
                                                               std::uint16_t port) {
  // Winsock must be started before getaddrinfo can be used.
  if (auto ready = ensure_winsock(); !ready) return std::unexpected(ready.error());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // The nonzero resolver result is passed straight to system_error_from_os as the OS error number.
  if (rc != 0) return std::unexpected(system_error_from_os(rc));
  std::vector<SocketAddress> addresses;
  // Each address's bytes are copied, so the vector outlives freeaddrinfo.
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    const auto* bytes = reinterpret_cast<const std::byte*>(entry->ai_addr);
    addresses.push_back(SocketAddress{{bytes, bytes + entry->ai_addrlen}});
  }
  ::freeaddrinfo(found);
  return addresses;
}

void TcpStream::close() {
  if (native_ != -1) {
    ::closesocket(as_socket(native_));
    native_ = -1;
  }
}

std::expected<TcpStream, SystemError> TcpStream::connect(const SocketAddress& address,
                                                         std::chrono::nanoseconds limit) {
  if (auto ready = ensure_winsock(); !ready) return std::unexpected(ready.error());
  // The zero check comes before the deadline and the socket are created, so nothing is allocated
  // for a refused limit.
  if (limit <= std::chrono::nanoseconds::zero()) return std::unexpected(zero_timeout_error());
  const auto deadline = Clock::now() + std::chrono::ceil<Clock::duration>(limit);
  sockaddr_storage storage{};
  if (address.raw.empty() || address.raw.size() > sizeof storage) {
    return std::unexpected(system_error_from_os(WSAEINVAL));
  }
  std::memcpy(&storage, address.raw.data(), address.raw.size());
  // WSA_FLAG_NO_HANDLE_INHERIT keeps the socket out of child processes.
  const SOCKET socket = ::WSASocketW(storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return std::unexpected(last_socket_error());
  // The stream owns the socket from here, so each early return closes it.
  TcpStream stream(static_cast<std::intptr_t>(socket));
  // WSASocketW has no non-blocking flag, so the mode is switched here, before connect.
  if (auto nonblocking = set_nonblocking(socket, true); !nonblocking) {
    return std::unexpected(nonblocking.error());
  }
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&storage),
                static_cast<int>(address.raw.size())) != 0) {
    const int error = ::WSAGetLastError();
    // WSAEWOULDBLOCK is how a non-blocking connect reports that it is still in progress; any other
    // error fails at once.
    if (error != WSAEWOULDBLOCK) return std::unexpected(system_error_from_os(error));
    if (auto done = finish_connect(socket, deadline); !done) return std::unexpected(done.error());
  }
  // Blocking mode is restored so that recv and send rely on SO_RCVTIMEO and SO_SNDTIMEO.
  if (auto blocking = set_nonblocking(socket, false); !blocking) {
    return std::unexpected(blocking.error());
  }
  return stream;
}

std::expected<void, SystemError> TcpStream::set_read_timeout(std::chrono::nanoseconds limit) {
  return set_timeout(as_socket(native_), SO_RCVTIMEO, limit);
}

std::expected<void, SystemError> TcpStream::set_write_timeout(std::chrono::nanoseconds limit) {
  return set_timeout(as_socket(native_), SO_SNDTIMEO, limit);
}

std::expected<std::size_t, SystemError> TcpStream::read(std::span<char> buffer) {
  // recv takes an int length, so larger buffers are read at most INT_MAX bytes at a time. A result
  // of 0 means the peer closed the connection.
  const int wanted = buffer.size() > INT_MAX ? INT_MAX : static_cast<int>(buffer.size());
  const int got = ::recv(as_socket(native_), buffer.data(), wanted, 0);
  if (got == SOCKET_ERROR) return std::unexpected(last_socket_error());
  return static_cast<std::size_t>(got);
}

std::expected<void, SystemError> TcpStream::write_all(std::string_view data) {
  while (!data.empty()) {
    // send also takes an int, so an oversized buffer goes out in INT_MAX pieces. A partial send
    // leaves the rest for the next pass.
    const int chunk = data.size() > INT_MAX ? INT_MAX : static_cast<int>(data.size());
    const int sent = ::send(as_socket(native_), data.data(), chunk, 0);
    if (sent == SOCKET_ERROR) return std::unexpected(last_socket_error());
    // A zero-byte send with data still left would never finish, so it is reported as an I/O error.
    if (sent == 0) {
      return std::unexpected(
          SystemError{std::make_error_code(std::errc::io_error), "failed to write whole buffer"});
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

bool is_reset_or_abort(const SystemError& error) {
  if (error.is(std::errc::connection_reset) || error.is(std::errc::connection_aborted)) return true;
  // A code already mapped to errc is caught above. Codes left in the system category are compared
  // with the raw Winsock values.
  if (error.code.category() != std::system_category()) return false;
  const int value = error.code.value();
  return value == WSAECONNRESET || value == WSAECONNABORTED;
}

}  // namespace nurv::platform
