#pragma once
// Undoing the chunked transfer coding of a reply body.

#include <expected>
#include <string>
#include <string_view>

namespace nurv::http {

// The data of every chunk, in order, up to the chunk of size 0. Trailers after it are not
// examined. Fails with "chunked body has no size line", "chunk size line is not ASCII",
// "invalid chunk size \"...\"" or "chunked body is truncated".
std::expected<std::string, std::string> decode_chunked(std::string_view body);

}  // namespace nurv::http
