/*
 * Splits the raw bytes of a reply at the first blank line. The head is decoded leniently to UTF-8,
 * its first line gives the status code text through `status_code_text`, and its lines are searched
 * for a chunked transfer-encoding. The body is not copied: `ReplyParts::body` views the received
 * bytes, which must outlive the result.
 */
#include "http/reply.hpp"

#include "http/status_line.hpp"
#include "unicode/unicode.hpp"

namespace nurv::http {
namespace {

// Only A to Z are lowered, so non-ASCII bytes stay as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view without_trailing_cr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

// "chunked" may appear anywhere after the header name. For example, "Transfer-Encoding: gzip,
// chunked" matches, and so does the header in any letter case.
bool is_chunked_header_line(std::string_view line) {
  const std::string lower = ascii_lower(line);
  return lower.starts_with("transfer-encoding:") && lower.find("chunked") != std::string::npos;
}

std::expected<ReplyParts, ReplyFault> split_reply(std::string_view received) {
  // The head ends at the first CRLF CRLF. The body starts 4 bytes later, so an empty body is an
  // empty view at the end.
  const std::size_t header_end = received.find("\r\n\r\n");
  if (header_end == std::string_view::npos) return std::unexpected(ReplyFault::NoHeaderEnd);
  // Only the head is decoded; the body keeps its raw bytes for the chunked decoder and the JSON
  // readers.
  const std::string head = unicode::to_utf8_lossy(received.substr(0, header_end));
  const std::string_view head_view = head;
  // The first line, up to its line feed. Its version and blank are ASCII, so the decoding above
  // leaves them as they were received.
  const auto status_code =
      status_code_text(without_trailing_cr(head_view.substr(0, head_view.find('\n'))));
  // A header block without a parsable first line is refused before any other header is looked at.
  if (!status_code) return std::unexpected(ReplyFault::NoStatusCode);

  ReplyParts parts;
  parts.status_code = std::string(*status_code);
  parts.body = received.substr(header_end + 4);
  std::string_view rest = head_view;
  // Every line is tested, including the status line, which cannot match because it starts with
  // "HTTP/1.". The loop stops at the first chunked line, or after testing the last line (the one
  // with no line feed).
  for (;;) {
    const std::size_t line_end = rest.find('\n');
    if (is_chunked_header_line(without_trailing_cr(rest.substr(0, line_end)))) {
      parts.chunked = true;
      break;
    }
    if (line_end == std::string_view::npos) break;
    rest.remove_prefix(line_end + 1);
  }
  return parts;
}

}  // namespace nurv::http
