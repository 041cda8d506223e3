// The chat readers: the page's message list (then the conversation rules), the worker's result
// and its error envelope as mapped for a status taken from the first two bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "chat/chat.hpp"
#include "chat/chat_reader.hpp"
#include "json/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto status = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);

  if (auto messages = nurv::json::read_document<std::vector<nurv::WorkerChatMessage>>(body)) {
    if (nurv::validate_messages(*messages)) {
      if (!nurv::chat_request_body(*messages)) __builtin_trap();  // read text is valid UTF-8
    }
  }
  (void)nurv::read_chat_result(body);
  const nurv::ChatError error = nurv::ChatError::from_sidecar(status, body);
  if (error.code.empty() || error.message.empty()) __builtin_trap();
  return 0;
}
