#pragma once
// Forced termination of a process by its id.

#include <cstdint>

namespace nurv::platform {

// Ends the process at once (SIGKILL on Linux, TerminateProcess with exit code 1 on Windows).
// True when it was terminated; id 0 gives false without any system call.
bool terminate(std::uint32_t pid);

}  // namespace nurv::platform
