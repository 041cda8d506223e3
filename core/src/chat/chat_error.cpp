/*
 * Builds chat errors with their codes. A worker's non-200 reply status maps to a default code and
 * message, and the reply's own error body may then replace them when its code and message pass
 * strict checks.
 */
#include <utility>

#include "chat/chat.hpp"
#include "unicode/unicode.hpp"

namespace nurv {
namespace {

constexpr std::string_view kReplyFailed = "The reply failed. Try again in a moment.";
constexpr std::string_view kStartFirst = "Start the worker first.";

// A worker code is accepted only as 1 to 64 bytes of digits, capital letters and underscores, so
// free text cannot pass as a code.
bool is_valid_worker_code(std::string_view code) {
  if (code.empty() || code.size() > kMaxWorkerCodeBytes) return false;
  for (const char c : code) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool has_control_character(std::string_view text) {
  while (!text.empty()) {
    const unicode::Decoded step = unicode::decode_one(text);
    const char32_t c = step.code_point;
    // Counts C0 controls, DEL and C1 controls. Invalid sequences are stepped over here and caught
    // by the UTF-8 check in usable_worker_message.
    if (step.valid && (c <= 0x1F || (c >= 0x7F && c <= 0x9F))) return true;
    text.remove_prefix(step.length);
  }
  return false;
}

std::optional<std::string> usable_worker_message(const std::optional<std::string>& message) {
  if (!message) return std::nullopt;
  // The length limit applies after trimming, so a message of only spaces counts zero characters
  // and is refused.
  const std::string_view trimmed = unicode::trim_white_space(*message);
  const std::size_t chars = unicode::count_code_points(trimmed);
  if (chars < 1 || chars > kMaxWorkerMessageChars || has_control_character(trimmed) ||
      !unicode::is_valid_utf8(trimmed)) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

}  // namespace

ChatError ChatError::failed(std::string message) {
  return {"CHAT_FAILED", std::move(message)};
}

ChatError ChatError::unavailable(std::string message) {
  return {"WORKER_CHAT_UNAVAILABLE", std::move(message)};
}

ChatError ChatError::no_session() {
  return {"NO_SESSION", std::string(kStartFirst)};
}

ChatError ChatError::from_sidecar_parts(std::uint16_t status,
                                        const std::optional<ErrorBody>& body) {
  std::string code;
  std::string message;
  switch (status) {
    case 400:
    case 413:
      code = "VALIDATION_FAILED";
      message = "That message could not be sent. Start a new chat and try again.";
      break;
    case 401:
    case 403:
      code = "UNAUTHORIZED";
      message = "This worker's session is not valid. Restart the worker and try again.";
      break;
    case 429:
      code = "WORKER_CHAT_LIMIT_REACHED";
      message = "Today's free messages are used up. It resets at midnight UTC.";
      break;
    case 500:
    case 502:
      code = "CHAT_FAILED";
      message = kReplyFailed;
      break;
    case 503:
      code = "WORKER_CHAT_UNAVAILABLE";
      break;
    case 504:
      code = "STAGE_TIMEOUT";
      message = "The reply took too long. Try again in a moment.";
      break;
    // Any other status, such as 404, ignores the body entirely and gives CHAT_FAILED with the
    // retry text.
    default:
      return failed(std::string(kReplyFailed));
  }
  if (body && body->code && is_valid_worker_code(*body->code)) code = *body->code;
  // The 503 message is chosen after the body's code is taken. For example, a 503 whose body
  // carries code NO_SESSION gives that code with the start-the-worker text, while a usable worker
  // message below still overrides it.
  if (status == 503) {
    message = code == "NO_SESSION"
                  ? std::string(kStartFirst)
                  : "No worker is available to answer right now. Try again in a moment.";
  }
  if (body) {
    if (auto worker_message = usable_worker_message(body->message)) {
      message = std::move(*worker_message);
    }
  }
  return {std::move(code), std::move(message)};
}

}  // namespace nurv
