#include "bootstrap/setup_http.hpp"

#include <fmt/format.h>

namespace nurv {

std::expected<platform::HttpClient, std::string> http_client(const SetupConfig& config,
                                                             std::chrono::seconds time_limit) {
  auto client = platform::HttpClient::create({.user_agent = config.user_agent,
                                              .time_limit = time_limit,
                                              .piece_size = config.download_piece_size});
  if (!client) {
    return std::unexpected(
        fmt::format("Could not create the setup network client: {}", client.error()));
  }
  return std::move(*client);
}

}  // namespace nurv
