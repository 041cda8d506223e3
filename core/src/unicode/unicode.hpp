#pragma once
// UTF-8 helpers for texts that arrive as untrusted bytes: encoding, validity, lossy decoding,
// code-point counting and trimming / splitting at Unicode white space.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nurv::unicode {

// One step of decoding: the code point, or an ill-formed sequence of `length` bytes
// (the maximal subpart, as U+FFFD substitution counts it).
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool valid = false;
};

// Appends the UTF-8 form of `code_point`, which must be a Unicode scalar value (at most
// U+10FFFF and not a surrogate).
void append_utf8(std::string& out, char32_t code_point);

// Decodes the sequence at the start of `text`, which must not be empty.
Decoded decode_one(std::string_view text);

bool is_valid_utf8(std::string_view text);

// How many bytes at the end of `text` (0 to 3) are the well-formed start of a sequence whose
// remaining bytes would come after it. 0 when the text ends with a whole character or with
// bytes that are ill-formed already.
std::size_t incomplete_tail(std::string_view text);

// `text` with every ill-formed sequence (each maximal invalid subpart) replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);
// UTF-16 code units as UTF-8, with each unpaired surrogate replaced by U+FFFD.
std::string to_utf8_lossy(std::u16string_view units);

// Unicode characters in `text`; each ill-formed sequence counts as one.
std::size_t count_code_points(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t code_point);

// `text` without white space at either end. Ill-formed sequences count as non-space.
std::string_view trim_white_space(std::string_view text);

// The pieces of `text` between runs of white space; empty pieces are skipped.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace nurv::unicode
