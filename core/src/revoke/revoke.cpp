#include "revoke/revoke.hpp"

#include <optional>

#include <fmt/format.h>

#include "http/client.hpp"
#include "paths/credentials.hpp"
#include "paths/migration.hpp"
#include "unicode/unicode.hpp"

namespace nurv {

std::string_view revoke_error_kind_name(RevokeErrorKind kind) {
  switch (kind) {
    case RevokeErrorKind::NoSession:
      return "REVOKE_NO_SESSION";
    case RevokeErrorKind::Failed:
      return "REVOKE_FAILED";
    case RevokeErrorKind::Credentials:
      return "REVOKE_CREDENTIALS";
  }
  return "REVOKE_FAILED";
}

RevokeError RevokeError::no_session() {
  return {RevokeErrorKind::NoSession, std::string(kRevokeNoSessionMessage)};
}

std::expected<void, RevokeError> revoke_worker(const std::filesystem::path& data_dir,
                                               std::uint16_t port, std::string_view token,
                                               std::chrono::nanoseconds limit,
                                               const std::function<void()>& stop,
                                               const std::filesystem::path& unsettled_copy_dir) {
  if (port == 0 || unicode::trim_white_space(token).empty()) {
    return std::unexpected(RevokeError::no_session());
  }
  if (auto revoked = http::post_revoke(port, token, limit); !revoked) {
    return std::unexpected(RevokeError{RevokeErrorKind::Failed, std::move(revoked.error())});
  }
  // The credentials go while the worker still runs; the worker is stopped either way. An
  // unsettled copy is marked before anything is removed, so that no start takes it up, whatever
  // of it cannot be removed (a mark that cannot be written is tried again with the removal).
  std::optional<RevokeError> wipe_failure;
  if (!unsettled_copy_dir.empty()) (void)paths::mark_unsettled_copy_revoked(unsettled_copy_dir);
  auto wiped = paths::wipe_credentials(data_dir);
  if (!unsettled_copy_dir.empty()) {
    auto discarded = paths::discard_unsettled_copy(unsettled_copy_dir);
    if (wiped && !discarded) wiped = std::move(discarded);
  }
  if (!wiped) {
    wipe_failure = RevokeError{
        RevokeErrorKind::Credentials,
        fmt::format("the worker was revoked, but its saved credentials could not be removed: {}",
                    wiped.error().text)};
  }
  stop();
  if (wipe_failure) return std::unexpected(std::move(*wipe_failure));
  return {};
}

}  // namespace nurv
