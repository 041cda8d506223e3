/*
 * Idle time on Windows: milliseconds between the last-input tick and the current tick count,
 * wrap-safe.
 */
#include <windows.h>

#include "platform/idle.hpp"

namespace nurv::platform {

std::optional<std::uint32_t> idle_millis() {
  LASTINPUTINFO info{};
  info.cbSize = sizeof(LASTINPUTINFO);  // 8
  if (!GetLastInputInfo(&info)) return std::nullopt;
  return tick_difference(GetTickCount(), info.dwTime);
}

}  // namespace nurv::platform
