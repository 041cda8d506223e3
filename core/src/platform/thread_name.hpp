#pragma once
// Names the calling thread for debuggers and system tools, as far as the OS allows
// (Linux keeps at most 15 bytes of the name).

#include <string_view>

namespace nurv::platform {

void name_current_thread(std::string_view name);

}  // namespace nurv::platform
