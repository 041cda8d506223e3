/*
 * Checks a conversation before it is sent. It must hold 1 to 32 messages, each with role user or
 * assistant and non-empty content of at most 8000 code points.
 */
#include "chat/chat.hpp"
#include "unicode/unicode.hpp"

namespace nurv {
namespace {

ChatError invalid(std::string message) {
  return {"WORKER_CHAT_INVALID", std::move(message)};
}

}  // namespace

std::expected<void, ChatError> validate_messages(std::span<const WorkerChatMessage> messages) {
  // Checks stop at the first failure, in list order; for example, 33 messages fail on count before
  // any role is looked at.
  if (messages.empty()) return std::unexpected(invalid("Type a message before sending."));
  if (messages.size() > kMaxChatMessages) {
    return std::unexpected(invalid("That conversation is too long. Start a new chat."));
  }
  for (const WorkerChatMessage& message : messages) {
    if (message.role != "user" && message.role != "assistant") {
      return std::unexpected(
          invalid("That message could not be sent. Start a new chat and try again."));
    }
    if (message.content.empty()) {
      return std::unexpected(invalid("Type a message before sending."));
    }
    if (unicode::count_code_points(message.content) > kMaxChatContentChars) {
      return std::unexpected(invalid("That message is too long. Start a new chat and try again."));
    }
  }
  return {};
}

}  // namespace nurv
