/*
 * Reads the /proc/self/exe link, whose target is the absolute path of the running program's file.
 */
#include <system_error>

#include "platform/current_exe.hpp"

namespace nurv::platform {

std::expected<std::filesystem::path, SystemError> current_exe_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(system_error_from(error));
  return path;
}

}  // namespace nurv::platform
