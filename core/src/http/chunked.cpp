/*
 * Decodes a chunked body by walking it as size line, data and line break in turn, appending each
 * chunk's data until a size of zero ends it.
 */
#include "http/chunked.hpp"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "unicode/unicode.hpp"

namespace nurv::http {
namespace {

constexpr std::string_view kNoSizeLine = "chunked body has no size line";

std::optional<std::uint64_t> parse_hex_size(std::string_view text) {
  // A leading plus sign is tolerated and skipped; a lone plus is still refused as empty.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Shifting a value above UINT64_MAX >> 4 by four bits would lose its high bits. So sixteen hex
    // digits fit, and seventeen F digits fail.
    if (value > (UINT64_MAX >> 4)) return std::nullopt;
    value = (value << 4) | digit;
  }
  return value;
}

}  // namespace

std::expected<std::string, std::string> decode_chunked(std::string_view body) {
  std::string out;
  for (;;) {
    if (body.size() < 2) return std::unexpected(std::string(kNoSizeLine));
    const std::size_t line_end = body.find("\r\n");
    if (line_end == std::string_view::npos) return std::unexpected(std::string(kNoSizeLine));
    std::string_view size_line = body.substr(0, line_end);
    if (!unicode::is_valid_utf8(size_line)) {
      return std::unexpected(std::string("chunk size line is not ASCII"));
    }
    // Chunk extensions after a semicolon are dropped and blanks trimmed before the size is read;
    // for example, "1A;name=x" gives 26.
    size_line = size_line.substr(0, size_line.find(';'));
    size_line = unicode::trim_white_space(size_line);
    const std::optional<std::uint64_t> size = parse_hex_size(size_line);
    if (!size)
      return std::unexpected(fmt::format("invalid chunk size {}", json::quoted_literal(size_line)));
    if (*size == 0) return out;
    body.remove_prefix(line_end + 2);
    if (body.size() < *size) return std::unexpected(std::string("chunked body is truncated"));
    out.append(body.substr(0, static_cast<std::size_t>(*size)));
    body.remove_prefix(static_cast<std::size_t>(*size));
    // At least two bytes must remain for the next size line. The line break after the data is
    // skipped only when present; when it is absent, the next size line is read straight after the
    // data.
    if (body.size() <= 1) return std::unexpected(std::string(kNoSizeLine));
    if (body.starts_with("\r\n")) body.remove_prefix(2);
  }
}

}  // namespace nurv::http
