// Reading a SidecarStatus body; whatever reads must survive a write and a second read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "status/status.hpp"
#include "status/status_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto read = nurv::read_sidecar_status(body);
  if (!read) return 0;
  // The written view carries every key of the reply, so reading it gives the same record.
  const auto again = nurv::read_sidecar_status(nurv::to_json(nurv::StatusView::running(*read, 7)));
  if (!again || !(*again == *read)) __builtin_trap();
  return 0;
}
