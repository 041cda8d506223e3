#include "platform/system_error.hpp"

namespace nurv::platform {

SystemError system_error_from(std::error_code code) {
  return SystemError{code, code.message()};
}

}  // namespace nurv::platform
