#include <windows.h>

#include "platform/dll_search.hpp"

namespace nurv::platform {

void restrict_dll_search() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Calls that ask for the older search order (LOAD_WITH_ALTERED_SEARCH_PATH) still get it; this
  // at least takes the working folder out of that.
  SetDllDirectoryW(L"");
}

}  // namespace nurv::platform
