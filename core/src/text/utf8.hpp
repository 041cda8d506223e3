#pragma once
// Lossy decoding into UTF-8 text: every maximal invalid subpart becomes one U+FFFD.

#include <string>
#include <string_view>

namespace nurv::text {

// Bytes that should be UTF-8, with each maximal invalid subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// UTF-16 code units, with each unpaired surrogate replaced by U+FFFD.
std::string lossy_utf16(std::u16string_view units);

}  // namespace nurv::text
