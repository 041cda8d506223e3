#include "platform/private_folder.hpp"

namespace nurv::platform {

std::expected<void, SystemError> create_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(system_error_from(ec));
  return {};
}

std::expected<void, SystemError> sync_folder(const std::filesystem::path&) {
  return {};
}

}  // namespace nurv::platform
