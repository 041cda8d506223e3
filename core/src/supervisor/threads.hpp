#pragma once
// Starting the supervisor's threads (monitor and output readers), which are never joined.
// Creating a thread can fail when the system runs out of threads or memory: the caller gets the
// error and must not leave a worker running without its monitor.

#include <expected>
#include <functional>

#include "platform/system_error.hpp"

namespace nurv {

// Starts a detached thread that runs the body; on failure the body is dropped unrun.
std::expected<void, platform::SystemError> start_thread(std::move_only_function<void()> body);

// For tests: asked before each thread is created; answering true makes that creation fail as
// the system would (resource unavailable). An empty hook restores the normal behaviour.
void set_thread_start_hook(std::function<bool()> fail_next);

}  // namespace nurv
