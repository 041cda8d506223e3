#include "http/reply.hpp"

#include "http/status_line.hpp"
#include "unicode/unicode.hpp"

namespace nurv::http {
namespace {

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

bool is_chunked_header_line(std::string_view line) {
  const std::string lower = ascii_lower(line);
  return lower.starts_with("transfer-encoding:") && lower.find("chunked") != std::string::npos;
}

std::expected<ReplyParts, ReplyFault> split_reply(std::string_view received) {
  const std::size_t header_end = received.find("\r\n\r\n");
  if (header_end == std::string_view::npos) return std::unexpected(ReplyFault::NoHeaderEnd);
  // The first line, up to its line feed (there is one: the header end has one).
  const auto status_line = without_trailing_cr(received.substr(0, received.find('\n')));
  const auto status_code = status_line_code(status_line);
  if (!status_code) return std::unexpected(ReplyFault::NoStatusCode);
  const std::string head = unicode::to_utf8_lossy(received.substr(0, header_end));
  const std::string_view head_view = head;

  ReplyParts parts;
  parts.status_code = std::string(*status_code);
  parts.body = received.substr(header_end + 4);
  std::string_view rest = head_view;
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
