// The supervisor's requests to its running worker: status, chat and revocation. Each copies
// what it needs under the mutex and releases it before talking to the worker.

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "http/client.hpp"
#include "supervisor/supervisor.hpp"

namespace nurv {
namespace {

using namespace std::chrono_literals;

// Time limits handed to each HTTP call to the worker, one for each kind of request.
constexpr std::chrono::seconds kStatusLimit = 1s;
constexpr std::chrono::seconds kChatLimit = 185s;
constexpr std::chrono::seconds kRevokeLimit = 20s;

// The part of the state a request needs, copied out so the mutex is not held during the HTTP call.
struct Session {
  WorkerState state = WorkerState::Starting;
  std::optional<std::uint16_t> port;
  std::optional<std::string> token;
};

}  // namespace

StatusView Supervisor::status() {
  Session session;
  std::uint32_t restarts = 0;
  std::optional<std::string> last_error;
  {
    auto inner = lock();
    session = Session{inner->state, inner->status_port, inner->status_token};
    restarts = inner->restarts;
    last_error = inner->last_error;
  }
  switch (session.state) {
    case WorkerState::Running:
      // Running is set once a port line arrives while a process runs; until both port and token
      // are known, or while the worker does not answer, the view still says STARTING.
      if (session.port && session.token) {
        auto reply = http::get_status(*session.port, *session.token, kStatusLimit);
        if (reply) return StatusView::running(std::move(*reply), restarts);
        return StatusView::lifecycle("STARTING", restarts,
                                     fmt::format("status endpoint unavailable: {}", reply.error()));
      }
      return StatusView::lifecycle("STARTING", restarts, std::move(last_error));
    case WorkerState::Down:
      return StatusView::down(restarts, std::move(last_error));
    case WorkerState::Starting:
    case WorkerState::Paused:
    case WorkerState::Error:
      break;
  }
  return StatusView::lifecycle(std::string(state_text(session.state)), restarts,
                               std::move(last_error));
}

std::expected<WorkerChatResult, ChatError> Supervisor::chat(
    std::vector<WorkerChatMessage> messages) {
  // Messages are checked before the state is read, so a bad request fails the same way in every
  // state.
  if (auto valid = validate_messages(messages); !valid) return std::unexpected(valid.error());
  Session session;
  {
    auto inner = lock();
    session = Session{inner->state, inner->status_port, inner->status_token};
  }
  switch (session.state) {
    case WorkerState::Paused:
    case WorkerState::Down:
    case WorkerState::Error:
      return std::unexpected(ChatError::no_session());
    case WorkerState::Starting:
      break;
    case WorkerState::Running:
      if (!session.port || !session.token) break;
      // A zero port or an empty token counts as no session rather than as a worker still starting.
      if (*session.port == 0 || session.token->empty()) {
        return std::unexpected(ChatError::no_session());
      }
      return http::post_chat(*session.port, *session.token, messages, kChatLimit);
  }
  // Reached for Starting, and for Running while the port or token is not yet known, so the caller
  // may retry.
  return std::unexpected(ChatError::unavailable("The worker is starting. Try again in a moment."));
}

std::expected<void, RevokeError> Supervisor::revoke(
    std::uint64_t grace_ms, const std::filesystem::path& unsettled_copy_dir) {
  std::optional<std::uint16_t> port;
  std::optional<std::string> token;
  {
    auto inner = lock();
    port = inner->status_port;
    token = inner->status_token;
  }
  // The state is not consulted: any recorded nonzero port with a non-empty token is enough to ask
  // the worker to revoke.
  if (!port || *port == 0 || !token || token->empty()) {
    return std::unexpected(RevokeError::no_session());
  }
  // revoke_worker gets a callback that kills this supervisor's worker with the caller's grace
  // period.
  return revoke_worker(
      config().data_dir, *port, *token, kRevokeLimit, [this, grace_ms] { kill(grace_ms); },
      unsettled_copy_dir);
}

}  // namespace nurv
