#pragma once
// Spending one deadline across the waits of an exchange.

#include <chrono>
#include <optional>

namespace nurv::platform {

// The limit for each of `waits` waits made one after another by a single call (WinHTTP's send
// resolves the name, connects and sends the request, each with a limit of its own), given the
// time left until the deadline: an equal share of it, so that together they end by the deadline.
// None when less than a millisecond per wait is left: the deadline has come. A limit is never
// 0, which the system would take as no limit at all.
std::optional<std::chrono::milliseconds> wait_limit(std::chrono::milliseconds left, int waits);

}  // namespace nurv::platform
