/*
 * Reads chat records through the strict record reader. Each read_value lists one struct's fields
 * with their presence, and the two document readers apply them to a whole body, one keeping the
 * fault text and one dropping it.
 */
#include "chat/chat_reader.hpp"

#include "json/record.hpp"

namespace nurv {

using json::field;
using json::Presence;

json::Status read_value(json::Reader& reader, WorkerChatMessage& message) {
  // Both keys are required; a role other than user or assistant still reads here and is refused
  // later by validate_messages.
  return json::read_struct(reader, "struct WorkerChatMessage",
                           {
                               field("role", Presence::required, message.role),
                               field("content", Presence::required, message.content),
                           });
}

json::Status read_value(json::Reader& reader, WorkerChatResult& result) {
  return json::read_struct(reader, "struct WorkerChatResult",
                           {
                               field("output", Presence::required, result.output),
                               field("remaining", Presence::required, result.remaining),
                               field("limit", Presence::required, result.limit),
                           });
}

json::Status read_value(json::Reader& reader, ErrorBody& body) {
  // Both keys are optional, so an empty object reads as an ErrorBody with neither, and
  // from_sidecar_parts then keeps its defaults.
  return json::read_struct(reader, "struct ErrorBody",
                           {
                               field("code", Presence::optional, body.code),
                               field("message", Presence::optional, body.message),
                           });
}

json::Status read_value(json::Reader& reader, ErrorEnvelope& envelope) {
  // The error key is required, so a body without it gives no envelope at all rather than an empty
  // one.
  return json::read_struct(reader, "struct ErrorEnvelope",
                           {
                               field("error", Presence::required, envelope.error),
                           });
}

std::expected<WorkerChatResult, std::string> read_chat_result(std::string_view body) {
  auto result = json::read_document<WorkerChatResult>(body);
  if (!result) return std::unexpected(result.error().text());
  return std::move(*result);
}

// Every reading fault is dropped here; the caller then falls back to the status alone.
std::optional<ErrorEnvelope> read_error_envelope(std::string_view body) {
  auto envelope = json::read_document<ErrorEnvelope>(body);
  if (!envelope) return std::nullopt;
  return std::move(*envelope);
}

}  // namespace nurv
