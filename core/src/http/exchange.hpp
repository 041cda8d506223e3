#pragma once
// One request/reply exchange over a fresh TCP connection to 127.0.0.1: connect, set the read
// and write limits, write the request pieces, read until the peer closes. The caller turns
// a failure into its own text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/system_error.hpp"

namespace nurv::http {

// Largest reply accepted, in bytes.
inline constexpr std::size_t kMaxReplyBytes = 65536;
// Bytes asked for by each single read.
inline constexpr std::size_t kReadChunkBytes = 4096;

struct ExchangeLimits {
  std::chrono::nanoseconds connect;
  std::chrono::nanoseconds read;
  std::chrono::nanoseconds write;
  // When a read fails with a reset or abort after at least one byte arrived, use the bytes
  // received so far as the whole reply.
  bool keep_reply_on_reset = false;
};

enum class ExchangeStep {
  Resolve,        // the address could not be resolved (error set)
  NoAddress,      // resolution gave no address (error empty)
  Connect,        // connect failed or timed out
  SetReadLimit,   // the receive limit could not be set
  SetWriteLimit,  // the send limit could not be set
  Write,          // a write failed
  Read,           // a read failed
  TooLarge,       // more than kMaxReplyBytes arrived (error empty)
};

struct ExchangeFailure {
  ExchangeStep step;
  platform::SystemError error;
};

// Sends each piece with its own write call sequence, in order, and returns every byte
// received until the peer closed the connection.
std::expected<std::string, ExchangeFailure> exchange(std::uint16_t port,
                                                     std::initializer_list<std::string_view> pieces,
                                                     const ExchangeLimits& limits);

}  // namespace nurv::http
