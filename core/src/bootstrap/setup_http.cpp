/*
 * Builds setup's HTTP clients. Both public functions share one builder and differ only in whether
 * the time limit covers the whole exchange or each wait. A creation failure comes back as text
 * with a fixed prefix; on success the client is moved out of the expected value.
 */
#include "bootstrap/setup_http.hpp"

#include <fmt/format.h>

namespace nurv {

namespace {

std::expected<platform::HttpClient, std::string> make_client(const SetupConfig& config,
                                                             std::chrono::seconds time_limit,
                                                             bool whole_exchange) {
  // The config's download piece size sets the piece size for check clients as well as for download
  // clients.
  auto client = platform::HttpClient::create({.user_agent = config.user_agent,
                                              .time_limit = time_limit,
                                              .piece_size = config.download_piece_size,
                                              .whole_exchange = whole_exchange});
  if (!client) {
    return std::unexpected(
        fmt::format("Could not create the setup network client: {}", client.error()));
  }
  return std::move(*client);
}

}  // namespace

std::expected<platform::HttpClient, std::string> http_client(const SetupConfig& config,
                                                             std::chrono::seconds time_limit) {
  return make_client(config, time_limit, false);
}

std::expected<platform::HttpClient, std::string> http_check_client(
    const SetupConfig& config, std::chrono::seconds time_limit) {
  return make_client(config, time_limit, true);
}

}  // namespace nurv
