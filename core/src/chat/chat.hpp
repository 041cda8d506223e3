#pragma once
// Chat with the network through the worker: the records of one exchange, the chat error with
// its stable codes, the rules a conversation must meet, and the mapping of the worker's error
// replies to codes and messages.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nurv {

struct WorkerChatMessage {
  std::string role;  // "user" or "assistant"
  std::string content;

  bool operator==(const WorkerChatMessage&) const = default;
};

struct WorkerChatResult {
  std::string output;
  std::uint64_t remaining = 0;
  std::uint64_t limit = 0;

  bool operator==(const WorkerChatResult&) const = default;
};

// The body of the worker's error replies to POST /chat.
struct ErrorBody {
  std::optional<std::string> code;
  std::optional<std::string> message;

  bool operator==(const ErrorBody&) const = default;
};

struct ErrorEnvelope {
  ErrorBody error;

  bool operator==(const ErrorEnvelope&) const = default;
};

struct ChatError {
  std::string code;
  std::string message;

  static ChatError failed(std::string message);       // CHAT_FAILED
  static ChatError unavailable(std::string message);  // WORKER_CHAT_UNAVAILABLE
  static ChatError no_session();                      // NO_SESSION, "Start the worker first."
  // The error for a worker reply with a status other than 200 and the given body.
  static ChatError from_sidecar(std::uint16_t status, std::string_view body);
  // The same, given what the body's error envelope carried (absent when it did not read).
  static ChatError from_sidecar_parts(std::uint16_t status, const std::optional<ErrorBody>& body);

  bool operator==(const ChatError&) const = default;
};

inline constexpr std::size_t kMaxChatMessages = 32;
inline constexpr std::size_t kMaxChatContentChars = 8000;
inline constexpr std::size_t kMaxWorkerCodeBytes = 64;
inline constexpr std::size_t kMaxWorkerMessageChars = 300;

// Refuses a conversation that may not be sent (code WORKER_CHAT_INVALID).
std::expected<void, ChatError> validate_messages(std::span<const WorkerChatMessage> messages);

// The body of POST /chat: compact {"messages":[{"role":..,"content":..},..]}. Fails with the
// JSON writer's error (for text that is not valid UTF-8).
std::expected<std::string, std::string> chat_request_body(
    std::span<const WorkerChatMessage> messages);

// Compact JSON with the keys output, remaining, limit.
std::string to_json(const WorkerChatResult& result);

}  // namespace nurv
