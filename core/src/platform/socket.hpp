#pragma once
// A thin blocking TCP client: address resolution, a connect bounded by a time limit, and
// single reads and writes each bounded by the socket's receive and send time limits.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_error.hpp"

namespace nurv::platform {

// One resolved socket address (IPv4 or IPv6), kept as raw sockaddr bytes.
struct SocketAddress {
  std::vector<std::byte> raw;
};

// Resolves a numeric or named host and a port into socket addresses, in the resolver's order.
// An empty list is a success: the caller decides what "no address" means.
std::expected<std::vector<SocketAddress>, SystemError> resolve(const std::string& host,
                                                               std::uint16_t port);

// A connected TCP stream. Move-only; closed on destruction.
class TcpStream {
 public:
  TcpStream() = default;
  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream();

  // Connects without blocking longer than `limit`; a zero limit is refused. A connect that
  // does not finish in time fails with a timed-out error.
  static std::expected<TcpStream, SystemError> connect(const SocketAddress& address,
                                                       std::chrono::nanoseconds limit);

  // Bound each later single receive / send call. A zero limit is refused (it would mean
  // "wait forever" to the operating system).
  std::expected<void, SystemError> set_read_timeout(std::chrono::nanoseconds limit);
  std::expected<void, SystemError> set_write_timeout(std::chrono::nanoseconds limit);

  // One receive call: up to buffer.size() bytes, 0 when the peer closed the connection.
  // A receive that waits past the read limit fails (would-block or timed-out kind).
  std::expected<std::size_t, SystemError> read(std::span<char> buffer);
  // Writes all of data; every single send call is bounded by the write limit.
  std::expected<void, SystemError> write_all(std::string_view data);

  bool is_open() const;
  void close();

 private:
  explicit TcpStream(std::intptr_t native) : native_(native) {}
  std::intptr_t native_ = -1;
};

// True for the errors by which a peer ends a connection abruptly: reset or aborted.
bool is_reset_or_abort(const SystemError& error);

}  // namespace nurv::platform
