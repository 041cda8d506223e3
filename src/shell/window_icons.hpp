#pragma once
// The application's icon as PNG files from icons/, built into the executable, smallest first.
// Empty when the build found no icons.

#include <span>
#include <string_view>

namespace nurv::shell {

std::span<const std::string_view> window_icon_pngs();

}  // namespace nurv::shell
