/*
 * Linux build of restrict_dll_search, which returns without doing anything.
 */
#include "platform/dll_search.hpp"

namespace nurv::platform {

void restrict_dll_search() {}

}  // namespace nurv::platform
