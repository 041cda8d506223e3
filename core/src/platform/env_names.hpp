#pragma once
// How each system tells environment variable names apart, as pure orderings: two names are one
// variable exactly when neither orders before the other.

#include <string_view>

namespace nurv::platform {

// Windows: names are compared ignoring case, ordinally over their upper-cased letters, so PATH
// and Path are one variable. Only ASCII letters are folded; other bytes compare as they are.
bool windows_env_name_less(std::string_view a, std::string_view b);
// Linux: names are compared byte by byte, so PATH and Path are two variables.
bool linux_env_name_less(std::string_view a, std::string_view b);
// The rule of the OS this program was built for.
bool env_name_less(std::string_view a, std::string_view b);

}  // namespace nurv::platform
