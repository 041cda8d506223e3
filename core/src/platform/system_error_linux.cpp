/*
 * Linux errors: errno goes into the generic category, so it compares directly with std::errc. The
 * text is strerror's message followed by "(os error N)".
 */
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/system_error.hpp"

namespace nurv::platform {

SystemError system_error_from_os(int os_error) {
  return SystemError{std::error_code(os_error, std::generic_category()),
                     fmt::format("{} (os error {})", std::strerror(os_error), os_error)};
}

SystemError last_system_error() {
  return system_error_from_os(errno);
}

}  // namespace nurv::platform
