#pragma once
// The bytes of the three requests to the worker's loopback endpoint.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nurv::http {

std::string status_request(std::uint16_t port, std::string_view token);
std::string revoke_request(std::uint16_t port, std::string_view token);
// The header block of a chat request whose body is `body_length` bytes long.
std::string chat_request_head(std::uint16_t port, std::string_view token, std::size_t body_length);

}  // namespace nurv::http
