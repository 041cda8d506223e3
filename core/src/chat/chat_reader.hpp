#pragma once
// Strict readers of the chat records: a conversation's messages (from the page), the
// worker's 200 reply and its error envelope.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "chat/chat.hpp"
#include "json/reader.hpp"

namespace nurv {

json::Status read_value(json::Reader& reader, WorkerChatMessage& message);
json::Status read_value(json::Reader& reader, WorkerChatResult& result);
json::Status read_value(json::Reader& reader, ErrorBody& body);
json::Status read_value(json::Reader& reader, ErrorEnvelope& envelope);

// A whole body holding one WorkerChatResult; the fault's text otherwise.
std::expected<WorkerChatResult, std::string> read_chat_result(std::string_view body);
// A whole body holding one ErrorEnvelope; nothing when it does not read.
std::optional<ErrorEnvelope> read_error_envelope(std::string_view body);

}  // namespace nurv
