#pragma once
// Splitting the received bytes of a reply into status code text, chunked flag and body.

#include <expected>
#include <string>
#include <string_view>

namespace nurv::http {

enum class ReplyFault { NoHeaderEnd, NoStatusCode };

struct ReplyParts {
  std::string status_code;  // the status line's code text, as received
  bool chunked = false;     // a transfer-encoding header line names "chunked"
  std::string_view body;    // every byte after the header end; points into the received bytes
};

// A first line that is no HTTP/1.x status line (status_code_text) has no status code.
std::expected<ReplyParts, ReplyFault> split_reply(std::string_view received);

// True when the line, lower-cased in ASCII, starts with "transfer-encoding:" and contains
// "chunked".
bool is_chunked_header_line(std::string_view line);

}  // namespace nurv::http
