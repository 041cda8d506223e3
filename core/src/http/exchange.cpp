#include "http/exchange.hpp"

#include <array>

#include "platform/socket.hpp"

namespace nurv::http {
namespace {

// The error defaults to empty, for the two steps that have no system error (`NoAddress` and
// `TooLarge`).
std::unexpected<ExchangeFailure> fail(ExchangeStep step, platform::SystemError error = {}) {
  return std::unexpected(ExchangeFailure{step, std::move(error)});
}

}  // namespace

std::expected<std::string, ExchangeFailure> exchange(std::uint16_t port,
                                                     std::initializer_list<std::string_view> pieces,
                                                     const ExchangeLimits& limits) {
  auto addresses = platform::resolve("127.0.0.1", port);
  if (!addresses) return fail(ExchangeStep::Resolve, std::move(addresses.error()));
  if (addresses->empty()) return fail(ExchangeStep::NoAddress);

  // Only the first resolved address is tried.
  auto stream = platform::TcpStream::connect(addresses->front(), limits.connect);
  if (!stream) return fail(ExchangeStep::Connect, std::move(stream.error()));
  if (auto set = stream->set_read_timeout(limits.read); !set) {
    return fail(ExchangeStep::SetReadLimit, std::move(set.error()));
  }
  if (auto set = stream->set_write_timeout(limits.write); !set) {
    return fail(ExchangeStep::SetWriteLimit, std::move(set.error()));
  }
  for (const std::string_view piece : pieces) {
    if (auto written = stream->write_all(piece); !written) {
      return fail(ExchangeStep::Write, std::move(written.error()));
    }
  }

  std::string received;
  std::array<char, kReadChunkBytes> buffer{};
  for (;;) {
    // The read loop ends only when a read returns 0, meaning the peer closed. A reply is therefore
    // complete only once the worker closes its side.
    auto got = stream->read(buffer);
    if (!got) {
      // The reset exception needs both the flag and at least one received byte. A reset before any
      // byte arrives stays a read failure.
      if (limits.keep_reply_on_reset && !received.empty() &&
          platform::is_reset_or_abort(got.error())) {
        break;
      }
      return fail(ExchangeStep::Read, std::move(got.error()));
    }
    if (*got == 0) break;
    received.append(buffer.data(), *got);
    // The size is checked after appending. Sixteen full 4096-byte reads make 65,536 bytes and are
    // accepted, and any further byte makes the reply too large.
    if (received.size() > kMaxReplyBytes) return fail(ExchangeStep::TooLarge);
  }
  return received;
}

}  // namespace nurv::http
