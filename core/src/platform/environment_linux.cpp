/*
 * Reads a variable with getenv and wraps its bytes, undecoded, in a path; null means unset.
 */
#include <cstdlib>

#include "platform/environment.hpp"

namespace nurv::platform {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(std::string(value));
}

}  // namespace nurv::platform
