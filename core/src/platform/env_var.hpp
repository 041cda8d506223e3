#pragma once
// Reading one variable of this process's environment, as UTF-8.

#include <optional>
#include <string>

namespace nurv::platform {

// None when the variable is not set; an empty text when it is set to nothing.
std::optional<std::string> read_env_var(const std::string& name);

}  // namespace nurv::platform
