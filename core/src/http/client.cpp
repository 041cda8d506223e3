/*
 * Implements the three calls to the worker's loopback endpoint (status, revoke and chat) and the
 * judging of their replies. Each call first rejects an unassigned port or an empty token, builds
 * its request bytes, and runs one `exchange`. A transport failure becomes text through the
 * operation's `TransportTexts`, and a received reply goes to the matching `judge_*_reply`. Each
 * judge splits the reply with `split_reply` and decodes a chunked body. It then hands the body to
 * the operation's reader, or maps the status code to an error. The judges work on complete
 * received bytes alone, so they can be called without a socket.
 */
#include "http/client.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "chat/chat_reader.hpp"
#include "http/chunked.hpp"
#include "http/exchange.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"
#include "status/status_reader.hpp"

namespace nurv::http {
namespace {

using namespace std::chrono_literals;

// The chat connect uses `std::min(limit, kChatConnectCeiling)`. With a limit of 30 s, the connect
// gets 5 s while reads and writes keep 30 s. With a limit of 2 s, all three get 2 s.
constexpr std::chrono::nanoseconds kChatConnectCeiling = 5s;

// The texts of one operation's transport failures, in ExchangeStep order.
struct TransportTexts {
  std::string_view connect;      // "{}" = system error
  std::string_view read_limit;   // "{}" = system error
  std::string_view write_limit;  // "{}" = system error
  std::string_view write;        // "{}" = system error
  std::string_view read;         // "{}" = system error
  std::string_view too_large;
  std::string_view no_header_end;
  std::string_view no_status_code;
};

constexpr TransportTexts kStatusTexts{
    "status connect failed: {}",
    "status read timeout not set: {}",
    "status write timeout not set: {}",
    "status request failed: {}",
    "status read failed: {}",
    "status response exceeded 64 KiB",
    "status response has no header terminator",
    "status response has no status code",
};

constexpr TransportTexts kRevokeTexts{
    "revoke connect failed: {}",
    "revoke read timeout not set: {}",
    "revoke write timeout not set: {}",
    "revoke request failed: {}",
    "revoke read failed: {}",
    "revoke response exceeded 64 KiB",
    "revoke response has no header terminator",
    "revoke response has no status code",
};

// Unlike the status and revoke tables, the chat connect text is advice for the user and has no
// placeholder, so `chat_failure_text` returns it without formatting.
constexpr TransportTexts kChatTexts{
    "The worker is not reachable. Restart it and try again.",
    "chat read timeout not set: {}",
    "chat write timeout not set: {}",
    "the chat request could not be sent: {}",
    "the chat reply could not be read: {}",
    "the chat reply exceeded 64 KiB",
    "the chat reply has no header terminator",
    "the chat reply has no status code",
};

// Status and revocation share their resolution texts, which name the port.
std::string loopback_failure_text(const ExchangeFailure& failure, std::uint16_t port,
                                  const TransportTexts& texts) {
  const std::string& error = failure.error.text;
  switch (failure.step) {
    case ExchangeStep::Resolve:
      return fmt::format("cannot resolve 127.0.0.1:{}: {}", port, error);
    case ExchangeStep::NoAddress:
      return fmt::format("127.0.0.1:{} did not resolve", port);
    case ExchangeStep::Connect:
      return fmt::format(fmt::runtime(texts.connect), error);
    case ExchangeStep::SetReadLimit:
      return fmt::format(fmt::runtime(texts.read_limit), error);
    case ExchangeStep::SetWriteLimit:
      return fmt::format(fmt::runtime(texts.write_limit), error);
    case ExchangeStep::Write:
      return fmt::format(fmt::runtime(texts.write), error);
    case ExchangeStep::Read:
      return fmt::format(fmt::runtime(texts.read), error);
    case ExchangeStep::TooLarge:
      return std::string(texts.too_large);
  }
  // Every `ExchangeStep` enumerator returns inside the switch, so control gets here only for a
  // value that is none of them.
  return std::string(texts.read);
}

// For chat, the resolution texts name the worker endpoint rather than a port, and a failed connect
// gives the fixed advice text. The remaining steps are delegated to `loopback_failure_text`. The 0
// passed as the port there is never shown, because the only steps that print the port are handled
// here.
std::string chat_failure_text(const ExchangeFailure& failure) {
  switch (failure.step) {
    case ExchangeStep::Resolve:
      return fmt::format("cannot resolve the worker endpoint: {}", failure.error.text);
    case ExchangeStep::NoAddress:
      return "the worker endpoint did not resolve";
    case ExchangeStep::Connect:
      return std::string(kChatTexts.connect);
    default:
      return loopback_failure_text(failure, 0, kChatTexts);
  }
}

// `ReplyFault` has two values, so any fault other than `NoHeaderEnd` gets the no-status-code text.
std::string reply_fault_text(ReplyFault fault, const TransportTexts& texts) {
  return std::string(fault == ReplyFault::NoHeaderEnd ? texts.no_header_end : texts.no_status_code);
}

// Connect, read and write get the same bound. `keep_reply_on_reset` stays false, so for status and
// revoke a reset while reading is always a read failure, even after bytes arrived.
ExchangeLimits same_limits(std::chrono::nanoseconds limit) {
  return ExchangeLimits{limit, limit, limit, false};
}

}  // namespace

// Digits accumulate in 32 bits and are checked after each one, so the value never exceeds 655,359
// before the check. For example, "+200" gives 200, and "65536" is refused at its last digit. A
// lone "+" becomes empty and gives nothing, and "20a" gives nothing.
std::optional<std::uint16_t> parse_status_code(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::expected<SidecarStatus, std::string> judge_status_reply(std::string_view received) {
  auto parts = split_reply(received);
  if (!parts) return std::unexpected(reply_fault_text(parts.error(), kStatusTexts));
  // This compares the code text itself, so "+200" or "0200" count as errors here, while the chat
  // judge accepts them through `parse_status_code`.
  if (parts->status_code != "200") {
    return std::unexpected(fmt::format("status endpoint answered HTTP {}", parts->status_code));
  }
  // `decoded` is declared outside the `if` because `body` may end up viewing it; it must live
  // until `read_sidecar_status` has read the body.
  std::string decoded;
  std::string_view body = parts->body;
  if (parts->chunked) {
    auto unchunked = decode_chunked(body);
    // The chunked decoder's error text is passed on without a status prefix.
    if (!unchunked) return std::unexpected(std::move(unchunked.error()));
    decoded = std::move(*unchunked);
    body = decoded;
  }
  auto status = read_sidecar_status(body);
  if (!status) return std::unexpected(fmt::format("status JSON is invalid: {}", status.error()));
  return std::move(*status);
}

// Only the status code matters here: the body is never read, so a chunked body needs no decoding.
// 503, 401/403 and 502 get specific advice, and any other code gets a generic text with the code.
std::expected<void, std::string> judge_revoke_reply(std::string_view received) {
  auto parts = split_reply(received);
  if (!parts) return std::unexpected(reply_fault_text(parts.error(), kRevokeTexts));
  const std::string& code = parts->status_code;
  if (code == "200") return {};
  if (code == "503") {
    return std::unexpected(
        "the worker has no active server session; start it, then choose Revoke again");
  }
  if (code == "401" || code == "403") {
    return std::unexpected(
        "the worker could not authenticate to the server; it may already be revoked");
  }
  if (code == "502") {
    return std::unexpected(
        "the server did not confirm the revocation; this computer's saved credentials were "
        "kept. Check Diagnostics, then try again.");
  }
  return std::unexpected(fmt::format("the sidecar could not revoke this worker (HTTP {})", code));
}

std::expected<WorkerChatResult, ChatError> judge_chat_reply(std::string_view received) {
  auto parts = split_reply(received);
  if (!parts)
    return std::unexpected(ChatError::failed(reply_fault_text(parts.error(), kChatTexts)));
  // A code that `split_reply` accepted can still fail here, for example "20x" or "70000", and then
  // gets the no-status-code text.
  const std::optional<std::uint16_t> status = parse_status_code(parts->status_code);
  if (!status) return std::unexpected(ChatError::failed(std::string(kChatTexts.no_status_code)));
  std::string decoded;
  std::string_view body = parts->body;
  // The body is decoded before the status is checked, so `ChatError::from_sidecar` gets the
  // unchunked body of a non-200 reply.
  if (parts->chunked) {
    auto unchunked = decode_chunked(body);
    if (!unchunked) {
      return std::unexpected(
          ChatError::failed(fmt::format("the chat reply is malformed: {}", unchunked.error())));
    }
    decoded = std::move(*unchunked);
    body = decoded;
  }
  if (*status != 200) return std::unexpected(ChatError::from_sidecar(*status, body));
  auto result = read_chat_result(body);
  // A parsed result still counts as invalid when its limit is 0, or when remaining exceeds limit
  // (limit 10 with remaining 11 is refused).
  if (!result || result->limit == 0 || result->remaining > result->limit) {
    return std::unexpected(ChatError::failed("the chat reply is invalid"));
  }
  return std::move(*result);
}

std::expected<SidecarStatus, std::string> get_status(std::uint16_t port, std::string_view token,
                                                     std::chrono::nanoseconds limit) {
  // Both checks come before any socket work, so an unstarted worker costs no connection attempt.
  if (port == 0) return std::unexpected("status port is not assigned yet");
  if (token.empty()) return std::unexpected("status token is empty");
  const std::string request = status_request(port, token);
  // The whole request goes as one piece, with the same bound for every socket step.
  auto received = exchange(port, {request}, same_limits(limit));
  if (!received)
    return std::unexpected(loopback_failure_text(received.error(), port, kStatusTexts));
  return judge_status_reply(*received);
}

std::expected<void, std::string> post_revoke(std::uint16_t port, std::string_view token,
                                             std::chrono::nanoseconds limit) {
  // These are the same pre-checks as `get_status`, with texts that speak of the worker rather than
  // the status endpoint.
  if (port == 0) return std::unexpected("the worker is not running yet");
  if (token.empty()) return std::unexpected("the worker launch token is empty");
  const std::string request = revoke_request(port, token);
  auto received = exchange(port, {request}, same_limits(limit));
  if (!received)
    return std::unexpected(loopback_failure_text(received.error(), port, kRevokeTexts));
  return judge_revoke_reply(*received);
}

std::expected<WorkerChatResult, ChatError> post_chat(std::uint16_t port, std::string_view token,
                                                     std::span<const WorkerChatMessage> messages,
                                                     std::chrono::nanoseconds limit) {
  // A missing port or token is reported as `ChatError::no_session()` rather than as a failure
  // text.
  if (port == 0 || token.empty()) return std::unexpected(ChatError::no_session());
  if (auto valid = validate_messages(messages); !valid) return std::unexpected(valid.error());
  // Validation runs before encoding, and encoding before the head is built. This order is needed
  // because the head's Content-Length is the encoded body's byte count.
  auto body = chat_request_body(messages);
  if (!body) {
    return std::unexpected(
        ChatError::failed(fmt::format("could not encode the chat request: {}", body.error())));
  }
  const std::string head = chat_request_head(port, token, body->size());
  // `keep_reply_on_reset` is true only for chat: if the worker resets the connection after sending
  // some bytes, those bytes are judged as the complete reply instead of failing the read.
  const ExchangeLimits limits{std::min(limit, kChatConnectCeiling), limit, limit, true};
  // The head and the body go as two pieces, written one after the other on the same connection.
  auto received = exchange(port, {head, *body}, limits);
  if (!received) return std::unexpected(ChatError::failed(chat_failure_text(received.error())));
  return judge_chat_reply(*received);
}

}  // namespace nurv::http
