#pragma once
// Revoking this computer: the running worker revokes its own registration, the saved
// credentials are deleted from the data folder, and the worker is stopped.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace nurv {

enum class RevokeErrorKind { NoSession, Failed, Credentials };

// "REVOKE_NO_SESSION", "REVOKE_FAILED", "REVOKE_CREDENTIALS": the code the command layer reports.
std::string_view revoke_error_kind_name(RevokeErrorKind kind);

inline constexpr std::string_view kRevokeNoSessionMessage =
    "The worker is not running, so it cannot revoke itself. Start it, wait for Status to show "
    "it is ready, then choose Revoke again.";

struct RevokeError {
  RevokeErrorKind kind;
  std::string message;  // the display text

  static RevokeError no_session();

  bool operator==(const RevokeError&) const = default;
};

// Asks the worker at `port` to revoke itself; on its confirmation deletes the credential files
// and then calls `stop`, also when the deletion failed. Nothing is deleted or stopped when the
// worker cannot be reached or refuses. A run on the previous product's folder names the new
// folder as `unsettled_copy_dir`: a copy from the previous product's folder that is not settled
// yet goes from there too, marked as revoked before anything is removed
// (paths::mark_unsettled_copy_revoked, paths::discard_unsettled_copy), so that no later start
// takes it up.
std::expected<void, RevokeError> revoke_worker(
    const std::filesystem::path& data_dir, std::uint16_t port, std::string_view token,
    std::chrono::nanoseconds limit, const std::function<void()>& stop,
    const std::filesystem::path& unsettled_copy_dir = {});

}  // namespace nurv
