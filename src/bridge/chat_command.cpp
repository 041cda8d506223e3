// The chat command, workerChat, run on a pool thread.

#include "bridge/answer.hpp"
#include "bridge/commands.hpp"
#include "bridge/conversions.hpp"
#include "chat/chat.hpp"
#include "chat/chat_reader.hpp"
#include "json/record.hpp"
#include "supervisor/supervisor.hpp"

namespace nurv::bridge::commands {
namespace {

// The messages argument by the conversation's own strict reader.
std::expected<std::vector<WorkerChatMessage>, std::string> read_messages(std::string_view text) {
  auto messages = json::read_document<std::vector<WorkerChatMessage>>(text);
  if (!messages) return std::unexpected(messages.error().message);
  return std::move(*messages);
}

}  // namespace

Answer worker_chat(app::AppState& state, const Args& args) {
  auto value = args.required_value("messages");
  if (!value) return answer_refusal(value.error());
  auto messages = read_messages(*value);
  if (!messages) return answer_refusal(args.refusal("messages", messages.error()));

  // The chat always uses the current supervisor, and holds it for the whole exchange.
  auto supervisor = app::supervisor_for(state);
  if (!supervisor) return answer_error(to_core_error(ChatError::no_session()));
  auto reply = supervisor->chat(std::move(*messages));
  if (!reply) return answer_error(to_core_error(std::move(reply.error())));
  return answer_ok(to_json(*reply));
}

}  // namespace nurv::bridge::commands
