#include <signal.h>

#include <climits>

#include "platform/terminate.hpp"

namespace nurv::platform {

bool terminate(std::uint32_t pid) {
  // 0 and ids beyond pid_t's range would address process groups, never a single process.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

}  // namespace nurv::platform
