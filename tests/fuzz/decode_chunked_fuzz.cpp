// Undoing the chunked transfer coding of an untrusted body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/chunked.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto decoded = nurv::http::decode_chunked(body);
  // Decoding only drops bytes: the output is never longer than the input.
  if (decoded && decoded->size() > body.size()) __builtin_trap();
  return 0;
}
