/*
 * Converts bytes and UTF-16 units into UTF-8 with U+FFFD substitution. Accepted byte sequences are
 * copied unchanged, and each rejected maximal subpart becomes a single replacement.
 */
#include "text/utf8.hpp"

#include <cstdint>

#include "unicode/unicode.hpp"

namespace nurv::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      // E0 needs a second byte of A0..BF to rule out overlong three-byte forms, and ED needs
      // 80..9F so that the surrogates D800..DFFF are refused.
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      // F0 needs 90..BF to rule out overlong four-byte forms, and F4 needs 80..8F so nothing above
      // U+10FFFF passes.
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      // C0, C1, F5..FF and stray continuation bytes 80..BF each give one U+FFFD and advance by one
      // byte.
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool complete = true;
    // j stops at the first missing or out-of-range byte, so that byte is not consumed and starts
    // the next step; for example, E2 82 41 gives one U+FFFD for E2 82, then "A".
    for (std::size_t k = 1; k <= need; ++k, ++j) {
      if (j >= n) {
        complete = false;
        break;
      }
      const auto c = static_cast<unsigned char>(bytes[j]);
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) {
        complete = false;
        break;
      }
    }
    if (complete) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += kReplacement;  // one for the whole maximal subpart i..j
    }
    i = j;
  }
  return out;
}

std::string lossy_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // For high D83D and low DE00 the code point is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      unicode::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // Reached by a low surrogate alone, or by a high one not followed by a low one, which is
      // then looked at on its own next turn.
      out += kReplacement;
    } else {
      unicode::append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace nurv::text
