#pragma once
// The HTTP client of setup: a new one for every request, with the product's user agent.

#include <chrono>
#include <expected>
#include <string>

#include "bootstrap/setup_config.hpp"
#include "platform/https.hpp"

namespace nurv {

// "Could not create the setup network client: {}" when the client cannot be built.
// The limit bounds each wait, so a long transfer that keeps flowing goes on (download, pull).
std::expected<platform::HttpClient, std::string> http_client(const SetupConfig& config,
                                                             std::chrono::seconds time_limit);
// The same for the runtime checks, whose limit bounds the whole request: a runtime that answers
// byte by byte cannot hold the caller longer.
std::expected<platform::HttpClient, std::string> http_check_client(const SetupConfig& config,
                                                                   std::chrono::seconds time_limit);

inline bool is_success_status(int status) {
  return status >= 200 && status <= 299;
}

}  // namespace nurv
