/*
 * Wrap-safe tick arithmetic shared by the platform idle-time implementations.
 */
#include "platform/idle.hpp"

namespace nurv::platform {

std::uint32_t tick_difference(std::uint32_t now, std::uint32_t last_input) {
  return static_cast<std::uint32_t>(now - last_input);
}

}  // namespace nurv::platform
