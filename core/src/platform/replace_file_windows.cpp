#include <windows.h>

#include "platform/replace_file.hpp"

namespace nurv::platform {

std::expected<void, SystemError> replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
  // One call: the name never goes before the new file has it. No copy across volumes, which
  // would not be one step.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(last_system_error());
  }
  return {};
}

}  // namespace nurv::platform
