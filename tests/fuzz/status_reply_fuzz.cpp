// Judging a complete GET /status reply: head, status code, chunked body, SidecarStatus.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view received(reinterpret_cast<const char*>(data), size);
  const auto judged = nurv::http::judge_status_reply(received);
  if (!judged && judged.error().empty()) __builtin_trap();
  return 0;
}
