/*
 * Replaces the target with std::rename, which swaps the name in one step and reports failure
 * through errno.
 */
#include <cstdio>

#include "platform/replace_file.hpp"

namespace nurv::platform {

std::expected<void, SystemError> replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_system_error());
  return {};
}

}  // namespace nurv::platform
