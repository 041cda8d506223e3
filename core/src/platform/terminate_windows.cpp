/*
 * Opens the process with terminate rights only and ends it with exit code 1. The handle is closed
 * whether or not termination succeeded, and an id that cannot be opened gives false.
 */
#include <windows.h>

#include "platform/terminate.hpp"

namespace nurv::platform {

bool terminate(std::uint32_t pid) {
  if (pid == 0) return false;
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  const BOOL terminated = TerminateProcess(process, 1);
  CloseHandle(process);
  return terminated != 0;
}

}  // namespace nurv::platform
