#pragma once
// How long the user has not touched keyboard or mouse.

#include <cstdint>
#include <optional>

namespace nurv::platform {

// Milliseconds since the last user input, or nothing when that cannot be known. Never fails
// and never waits long: on Linux an X display that does not answer promptly counts as
// unknown.
std::optional<std::uint32_t> idle_millis();

// now - last_input on a 32-bit tick counter, modulo 2^32, so a counter that wrapped since the
// last input still gives the true difference.
std::uint32_t tick_difference(std::uint32_t now, std::uint32_t last_input);

}  // namespace nurv::platform
