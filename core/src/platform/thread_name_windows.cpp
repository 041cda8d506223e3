#include <windows.h>

#include <string>

#include "platform/thread_name.hpp"
#include "platform/wide_text_windows.hpp"

namespace nurv::platform {

void name_current_thread(std::string_view name) {
  // SetThreadDescription exists from Windows 10 1607; look it up so that older systems and
  // older import libraries still work.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (!set_description) return;
  set_description(GetCurrentThread(), widen(name).c_str());
}

}  // namespace nurv::platform
