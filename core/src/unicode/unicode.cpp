/*
 * UTF-8 encoding and decoding helpers built around decode_one, which reads one sequence and
 * reports its byte length whether it is valid or not. The validity check, lossy conversion,
 * code-point count, trimming and splitting all walk the text by repeated decode_one steps, so each
 * treats an ill-formed maximal subpart as one unit. incomplete_tail uses the same decoder to tell
 * a sequence cut off at the end from one already broken. append_utf8 is the encoder used for
 * UTF-16 input.
 */
#include "unicode/unicode.hpp"

namespace nurv::unicode {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_continuation(unsigned char byte) {
  // Continuation bytes have the form 10xxxxxx.
  return (byte & 0xC0) == 0x80;
}

// Bytes of the sequence that `lead` begins; 0 for a byte that begins none.
std::size_t sequence_length(unsigned char lead) {
  // C0 and C1 give 0 because they could only start overlong two-byte forms, and F5 and above would
  // encode values past U+10FFFF.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

void append_utf8(std::string& out, char32_t code_point) {
  const auto byte = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (code_point < 0x80) {
    // Example: U+00E9 takes the two-byte branch and gives C3 A9, that is 0xC0 | 0x03 and 0x80 |
    // 0x29.
    byte(code_point);
  } else if (code_point < 0x800) {
    byte(0xC0 | (code_point >> 6));
    byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    byte(0xE0 | (code_point >> 12));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  } else {
    byte(0xF0 | (code_point >> 18));
    byte(0x80 | ((code_point >> 12) & 0x3F));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  }
}

Decoded decode_one(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t needed = 0;
  char32_t value = 0;
  // Allowed range of the second byte, which rules out overlong forms, surrogates and
  // values above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    // The lead keeps only its payload bits; each continuation byte then shifts the value left by
    // six and adds its low six bits.
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 1, false};
  }
  std::size_t length = 1;
  for (std::size_t i = 1; i <= needed; ++i) {
    // Running out of text returns the bytes accepted so far as one ill-formed unit, so a cut-off
    // E2 82 gives length 2.
    if (i >= text.size()) return {0, length, false};
    const unsigned char next = byte(i);
    // Only the second byte has the narrowed range; later ones may be any continuation byte. A
    // rejected byte is not counted in length, so it begins the next step.
    if (i == 1 ? (next < low || next > high) : !is_continuation(next)) return {0, length, false};
    value = (value << 6) | (next & 0x3F);
    ++length;
  }
  return {value, length, true};
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const Decoded step = decode_one(text);
    if (!step.valid) return false;
    // Every step has a length of at least 1, so the loop always ends.
    text.remove_prefix(step.length);
  }
  return true;
}

std::size_t incomplete_tail(std::string_view text) {
  // At most three bytes are looked at from the end, since a cut-off four-byte sequence leaves at
  // most three; if all three are continuation bytes, the loop ends and 0 is returned.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const std::string_view tail = text.substr(text.size() - back);
    const auto lead = static_cast<unsigned char>(tail.front());
    // Example: an ending of F0 9F 98 finds the lead F0 three bytes back, needs 4 bytes, and
    // decoding accepts all three, so 3 is returned; an ending of E2 41 stops at 41, whose length 1
    // is not above 1, so 0 is returned.
    if (is_continuation(lead)) continue;
    // The last sequence starts here. It is open when it needs more bytes than are left and
    // decoding accepts every one of them, running out only at the end.
    return sequence_length(lead) > back && decode_one(tail).length == back ? back : 0;
  }
  return 0;
}

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Decoded step = decode_one(text);
    if (step.valid) {
      // Valid sequences are copied byte for byte rather than re-encoded.
      out.append(text.substr(0, step.length));
    } else {
      out.append(kReplacement);
    }
    text.remove_prefix(step.length);
  }
  return out;
}

std::string to_utf8_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Surrogate pairs are combined exactly as in lossy_utf16, and unpaired surrogates get one
      // U+FFFD each.
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out.append(kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    // An ill-formed subpart advances by its own length and counts as one character.
    text.remove_prefix(decode_one(text).length);
    ++count;
  }
  return count;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  // begin starts at text.size() to mean "no non-space seen yet", and end moves past each non-space
  // unit, so text with no non-space unit gives begin >= end and the empty view at its start; for "
  // a " begin is 2 and end is 3.
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const Decoded step = decode_one(text.substr(at));
    if (!step.valid || !is_white_space(step.code_point)) {
      if (begin == text.size()) begin = at;
      end = at + step.length;
    }
    at += step.length;
  }
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t at = 0;
  bool in_piece = false;
  while (at < text.size()) {
    const Decoded step = decode_one(text.substr(at));
    // Ill-formed sequences count as non-space, so they stay inside a piece.
    const bool space = step.valid && is_white_space(step.code_point);
    if (space && in_piece) {
      pieces.push_back(text.substr(start, at - start));
      in_piece = false;
    } else if (!space && !in_piece) {
      start = at;
      in_piece = true;
    }
    at += step.length;
  }
  // A piece that runs to the end of the text has no closing space, so it is added here.
  if (in_piece) pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace nurv::unicode
