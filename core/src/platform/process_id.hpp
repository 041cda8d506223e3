#pragma once
// The id of the running process.

#include <cstdint>

namespace nurv::platform {

std::uint32_t current_process_id();

}  // namespace nurv::platform
