// Judging a complete POST /revoke reply: only "200" succeeds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/client.hpp"
#include "http/reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view received(reinterpret_cast<const char*>(data), size);
  const auto judged = nurv::http::judge_revoke_reply(received);
  const auto parts = nurv::http::split_reply(received);
  // Judging succeeds exactly when split_reply reads the reply and its status code is "200"; an
  // unsplittable reply or any other status must fail.
  if (judged.has_value() != (parts && parts->status_code == "200")) __builtin_trap();
  return 0;
}
