/*
 * Reads a variable with getenv and copies its bytes into an owned string.
 */
#include <cstdlib>

#include "platform/env_var.hpp"

namespace nurv::platform {

std::optional<std::string> read_env_var(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace nurv::platform
