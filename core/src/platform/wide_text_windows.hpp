#pragma once
// UTF-8 and the UTF-16 of the Windows API's wide-character calls. Windows only.

#include <string>
#include <string_view>

namespace nurv::platform {

std::wstring widen(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

}  // namespace nurv::platform
