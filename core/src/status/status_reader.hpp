#pragma once
// Strict reading of the worker's GET /status reply body.

#include <expected>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "status/status.hpp"

namespace nurv {

// The record, or the reader fault's text ("missing field `uptimeMs` at line 1 column 40").
std::expected<SidecarStatus, std::string> read_sidecar_status(std::string_view body);

json::Status read_value(json::Reader& reader, WalletEvent& event);
json::Status read_value(json::Reader& reader, WalletSnapshot& wallet);
json::Status read_value(json::Reader& reader, SidecarStatus& status);

}  // namespace nurv
