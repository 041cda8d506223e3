/*
 * Builds the exact bytes of the three requests. Each asks for JSON, carries the token as a bearer
 * credential, and sends `Connection: close`, which makes the worker close the connection after
 * replying. The token and port are inserted as given.
 */
#include "http/request.hpp"

#include <fmt/format.h>

namespace nurv::http {

std::string status_request(std::uint16_t port, std::string_view token) {
  return fmt::format(
      "GET /status HTTP/1.1\r\n"
      "Host: 127.0.0.1:{}\r\n"
      "Authorization: Bearer {}\r\n"
      "Connection: close\r\n"
      "Accept: application/json\r\n"
      "\r\n",
      port, token);
}

// The revoke POST has no body, so its length is stated as 0.
std::string revoke_request(std::uint16_t port, std::string_view token) {
  return fmt::format(
      "POST /revoke HTTP/1.1\r\n"
      "Host: 127.0.0.1:{}\r\n"
      "Authorization: Bearer {}\r\n"
      "Content-Length: 0\r\n"
      "Connection: close\r\n"
      "Accept: application/json\r\n"
      "\r\n",
      port, token);
}

// `body_length` must be the body's size in bytes, which `post_chat` takes from the encoded body.
std::string chat_request_head(std::uint16_t port, std::string_view token, std::size_t body_length) {
  return fmt::format(
      "POST /chat HTTP/1.1\r\n"
      "Host: 127.0.0.1:{}\r\n"
      "Authorization: Bearer {}\r\n"
      "Content-Type: application/json\r\n"
      "Content-Length: {}\r\n"
      "Connection: close\r\n"
      "Accept: application/json\r\n"
      "\r\n",
      port, token, body_length);
}

}  // namespace nurv::http
