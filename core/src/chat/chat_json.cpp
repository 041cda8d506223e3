/*
 * Writes the chat records as compact JSON with keys in insertion order. The request body fails on
 * text that is not UTF-8, while the result replaces such bytes.
 */
#include <nlohmann/json.hpp>

#include "chat/chat.hpp"

namespace nurv {

using Json = nlohmann::ordered_json;

std::expected<std::string, std::string> chat_request_body(
    std::span<const WorkerChatMessage> messages) {
  Json list = Json::array();
  for (const WorkerChatMessage& message : messages) {
    Json entry = Json::object();
    entry["role"] = message.role;
    entry["content"] = message.content;
    list.push_back(std::move(entry));
  }
  Json body = Json::object();
  body["messages"] = std::move(list);
  // dump with its default strict handler throws on invalid UTF-8 in a role or content; the
  // exception text becomes the failure text.
  try {
    return body.dump();
  } catch (const Json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::string to_json(const WorkerChatResult& result) {
  Json object = Json::object();
  object["output"] = result.output;
  object["remaining"] = result.remaining;
  object["limit"] = result.limit;
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace nurv
