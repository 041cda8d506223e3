/*
 * Parses a worker's error body and hands its error part, or nothing when it does not read, to
 * from_sidecar_parts.
 */
#include "chat/chat.hpp"
#include "chat/chat_reader.hpp"

namespace nurv {

ChatError ChatError::from_sidecar(std::uint16_t status, std::string_view body) {
  std::optional<ErrorBody> error;
  if (auto envelope = read_error_envelope(body)) error = std::move(envelope->error);
  return from_sidecar_parts(status, error);
}

}  // namespace nurv
