/*
 * The Linux build's env_name_less is the byte-by-byte rule.
 */
#include "platform/env_names.hpp"

namespace nurv::platform {

bool env_name_less(std::string_view a, std::string_view b) {
  return linux_env_name_less(a, b);
}

}  // namespace nurv::platform
