/*
 * Produces a double-quoted, escaped copy of a text for error messages, decoding one UTF-8 code
 * point at a time. Printable code points keep their original bytes, while quotes, backslashes and
 * control characters become escapes.
 */
#include "http/quote.hpp"

#include <fmt/format.h>

#include "unicode/unicode.hpp"

namespace nurv::http {

std::string quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const unicode::Decoded step = unicode::decode_one(text);
    const char32_t c = step.code_point;
    if (!step.valid) {
      // An invalid sequence is replaced by the UTF-8 bytes of U+FFFD, and the decoder's `length`
      // still advances past it.
      out.append("\xEF\xBF\xBD");
    } else if (c == '"') {
      out.append("\\\"");
    } else if (c == '\\') {
      out.append("\\\\");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == 0) {
      out.append("\\0");
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out.append(fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c)));
    } else {
      // Any other code point is copied as the exact bytes it was received in.
      out.append(text.substr(0, step.length));
    }
    text.remove_prefix(step.length);
  }
  out.push_back('"');
  return out;
}

}  // namespace nurv::http
