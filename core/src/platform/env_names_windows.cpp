#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "platform/env_names.hpp"
#include "platform/wide_text_windows.hpp"

namespace nurv::platform {

// The system's own rule for names: ordinal over the upper-cased UTF-16, for every letter that
// has a case, not only ASCII.
bool env_name_less(std::string_view a, std::string_view b) {
  const std::wstring wide_a = widen(a);
  const std::wstring wide_b = widen(b);
  return CompareStringOrdinal(wide_a.c_str(), static_cast<int>(wide_a.size()), wide_b.c_str(),
                              static_cast<int>(wide_b.size()), TRUE) == CSTR_LESS_THAN;
}

}  // namespace nurv::platform
