/*
 * Linux sockets over POSIX calls. connect() creates a non-blocking socket and fixes a deadline
 * from the limit. If the connect is still pending, finish_connect polls until that deadline and
 * then reads SO_ERROR. The socket is then switched back to blocking mode, so later read and
 * write_all calls are bounded only by the SO_RCVTIMEO and SO_SNDTIMEO values that set_timeout
 * stores. Every failure is reported as a SystemError built from errno.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "platform/socket.hpp"

namespace nurv::platform {
namespace {

using Clock = std::chrono::steady_clock;

SystemError zero_timeout_error() {
  return SystemError{std::make_error_code(std::errc::invalid_argument),
                     "cannot set a 0 duration timeout"};
}

SystemError timed_out_error() {
  return SystemError{std::make_error_code(std::errc::timed_out), "connection timed out"};
}

timeval to_timeval(std::chrono::nanoseconds limit) {
  // Rounding up means a tiny positive limit never becomes 0, which the kernel would read as no
  // limit. For example, 1 ns gives 1 µs, and 1.5 s gives 1,500,000 µs, that is tv_sec 1 and
  // tv_usec 500000.
  auto micros = std::chrono::ceil<std::chrono::microseconds>(limit).count();
  timeval tv{};
  const auto seconds = micros / 1'000'000;
  // Very long limits are clamped to INT_MAX seconds rather than overflowing tv_sec.
  if (seconds >= static_cast<long long>(INT_MAX)) {
    tv.tv_sec = INT_MAX;
    tv.tv_usec = 0;
  } else {
    tv.tv_sec = static_cast<time_t>(seconds);
    tv.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
  }
  return tv;
}

std::expected<void, SystemError> set_timeout(int fd, int option, std::chrono::nanoseconds limit) {
  // Negative limits are refused along with zero.
  if (limit <= std::chrono::nanoseconds::zero()) return std::unexpected(zero_timeout_error());
  const timeval tv = to_timeval(limit);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) {
    return std::unexpected(last_system_error());
  }
  return {};
}

std::expected<void, SystemError> set_nonblocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return std::unexpected(last_system_error());
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  // fcntl is only called when the flag actually changes.
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0) {
    return std::unexpected(last_system_error());
  }
  return {};
}

// Waits until the pending connect on fd finishes or the deadline passes.
std::expected<void, SystemError> finish_connect(int fd, Clock::time_point deadline) {
  for (;;) {
    // The time left is recomputed on each pass, so retries after EINTR or an early wake-up never
    // extend the deadline.
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return std::unexpected(timed_out_error());
    // Rounding up keeps poll from waking just before the deadline; for example, 0.2 ms left
    // becomes a 1 ms wait.
    auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (millis > INT_MAX) millis = INT_MAX;
    pollfd entry{fd, POLLOUT, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(millis));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    if (ready == 0) continue;  // the deadline check above decides
    int pending = 0;
    socklen_t length = sizeof pending;
    // Once the socket is writable, SO_ERROR holds the outcome of the connect: 0 on success, or the
    // errno it failed with.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
      return std::unexpected(last_system_error());
    }
    if (pending != 0) return std::unexpected(system_error_from_os(pending));
    // A hang-up or error event with no pending error is still treated as a failed connect and
    // reported as refused.
    if (entry.revents & (POLLHUP | POLLERR)) {
      return std::unexpected(system_error_from_os(ECONNREFUSED));
    }
    return {};
  }
}

}  // namespace

std::expected<std::vector<SocketAddress>, SystemError> resolve(const std::string& host,
                                                               std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // AF_UNSPEC asks for IPv4 and IPv6 alike. The port is passed as decimal text, so no service-name
  // lookup is involved.
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM puts the real cause in errno. Every other resolver code is reported as
    // address_not_available, with gai_strerror's text.
    if (rc == EAI_SYSTEM) return std::unexpected(last_system_error());
    return std::unexpected(
        SystemError{std::make_error_code(std::errc::address_not_available),
                    std::string("failed to lookup address information: ") + ::gai_strerror(rc)});
  }
  std::vector<SocketAddress> addresses;
  // The ai_addrlen bytes of each entry are copied out, so the results stay valid after
  // freeaddrinfo releases the list.
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    const auto* bytes = reinterpret_cast<const std::byte*>(entry->ai_addr);
    addresses.push_back(SocketAddress{{bytes, bytes + entry->ai_addrlen}});
  }
  ::freeaddrinfo(found);
  return addresses;
}

void TcpStream::close() {
  if (native_ != -1) {
    ::close(static_cast<int>(native_));
    native_ = -1;
  }
}

std::expected<TcpStream, SystemError> TcpStream::connect(const SocketAddress& address,
                                                         std::chrono::nanoseconds limit) {
  // The zero check comes before any socket exists, so a refused limit leaks nothing.
  if (limit <= std::chrono::nanoseconds::zero()) return std::unexpected(zero_timeout_error());
  // The deadline is fixed before the socket is created, so every step counts against the single
  // limit.
  const auto deadline = Clock::now() + std::chrono::ceil<Clock::duration>(limit);
  sockaddr_storage storage{};
  if (address.raw.empty() || address.raw.size() > sizeof storage) {
    return std::unexpected(system_error_from_os(EINVAL));
  }
  std::memcpy(&storage, address.raw.data(), address.raw.size());
  // SOCK_NONBLOCK makes connect return EINPROGRESS instead of blocking, and SOCK_CLOEXEC keeps the
  // descriptor out of programs started by exec.
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(last_system_error());
  // The stream owns fd from this point, so each early return below closes it.
  TcpStream stream(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage),
                static_cast<socklen_t>(address.raw.size())) != 0) {
    // An interrupted connect carries on in the background, so EINTR is waited out like
    // EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(last_system_error());
    if (auto done = finish_connect(fd, deadline); !done) return std::unexpected(done.error());
  }
  // Blocking mode is restored so that recv and send wait, bounded only by the socket time limits.
  if (auto blocking = set_nonblocking(fd, false); !blocking) {
    return std::unexpected(blocking.error());
  }
  return stream;
}

std::expected<void, SystemError> TcpStream::set_read_timeout(std::chrono::nanoseconds limit) {
  return set_timeout(static_cast<int>(native_), SO_RCVTIMEO, limit);
}

std::expected<void, SystemError> TcpStream::set_write_timeout(std::chrono::nanoseconds limit) {
  return set_timeout(static_cast<int>(native_), SO_SNDTIMEO, limit);
}

std::expected<std::size_t, SystemError> TcpStream::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::recv(static_cast<int>(native_), buffer.data(), buffer.size(), 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    // EINTR retries the receive. A time-limit expiry arrives as EAGAIN or EWOULDBLOCK and is
    // returned as an error.
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
}

std::expected<void, SystemError> TcpStream::write_all(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE signal.
    // send may take fewer bytes than offered, so the loop sends the rest.
    const ssize_t sent = ::send(static_cast<int>(native_), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    // A zero-byte send with data still left would loop forever, so it is reported as an I/O error.
    if (sent == 0) {
      return std::unexpected(
          SystemError{std::make_error_code(std::errc::io_error), "failed to write whole buffer"});
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

bool is_reset_or_abort(const SystemError& error) {
  // On Linux, errno values sit in the generic category, so comparing with errc catches both cases.
  return error.is(std::errc::connection_reset) || error.is(std::errc::connection_aborted);
}

}  // namespace nurv::platform
