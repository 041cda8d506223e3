// Judging a complete POST /chat reply: status number, chunked body, result or error envelope.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view received(reinterpret_cast<const char*>(data), size);
  const auto judged = nurv::http::judge_chat_reply(received);
  if (judged) {
    // A judged success must report a nonzero limit, and the remaining count may never exceed that
    // limit.
    if (judged->limit == 0 || judged->remaining > judged->limit) __builtin_trap();
  } else {
    const auto& code = judged.error().code;
    // A failure's code must hold 1 to 64 characters, and its message must not be empty.
    if (code.empty() || code.size() > 64 || judged.error().message.empty()) __builtin_trap();
    // Each character of the code must be a digit, an uppercase letter or an underscore.
    for (const char c : code) {
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_')) __builtin_trap();
    }
  }
  return 0;
}
