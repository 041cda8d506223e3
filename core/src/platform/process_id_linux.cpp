/*
 * Reports the current process id from getpid as an unsigned 32-bit value.
 */
#include <unistd.h>

#include "platform/process_id.hpp"

namespace nurv::platform {

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

}  // namespace nurv::platform
