#pragma once
// How each system tells environment variable names apart, as orderings: two names are one
// variable exactly when neither orders before the other.

#include <string_view>

namespace nurv::platform {

using EnvNameOrder = bool (*)(std::string_view, std::string_view);

// Windows, as a pure rule: names are compared ignoring case, ordinally over their upper-cased
// letters, so PATH and Path are one variable. Only ASCII letters are folded here; other bytes
// compare as they are. Windows itself folds other letters too (ÉTÉ and été are one variable),
// which is why the Windows build's env_name_less asks the system.
bool windows_env_name_less(std::string_view a, std::string_view b);
// Linux: names are compared byte by byte, so PATH and Path are two variables.
bool linux_env_name_less(std::string_view a, std::string_view b);
// The rule of the OS this program was built for, as that system applies it. Names are UTF-8.
bool env_name_less(std::string_view a, std::string_view b);

// Whether `order` takes the two names for one variable.
bool same_env_name(EnvNameOrder order, std::string_view a, std::string_view b);

}  // namespace nurv::platform
