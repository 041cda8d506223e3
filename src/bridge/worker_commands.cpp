// Commands on the worker: coreStatus, sidecarStatus, spawnSidecar, pauseSidecar, resumeSidecar,
// killSidecar, revokeWorker.
// NOT YET WIRED: the worker supervisor is still being built. Until it lands, spawnSidecar stops
// after finding the worker executable, and no supervisor can exist, so the other commands
// answer as without one.

#include <fmt/format.h>

#include "bridge/answer.hpp"
#include "bridge/commands.hpp"
#include "bridge/conversions.hpp"
#include "bridge/worker_location.hpp"
#include "paths/layout.hpp"
#include "policy/policy_file.hpp"
#include "revoke/revoke.hpp"
#include "status/status.hpp"

namespace nurv::bridge::commands {
namespace {

constexpr std::uint64_t kDefaultGraceMs = 5000;

Answer not_wired(std::string_view command) {
  return answer_refusal(fmt::format("command {} is not available yet", command));
}

}  // namespace

Answer core_status(app::AppState& state, const Args& args) {
  auto handle = args.optional_text("handle");
  if (!handle) return answer_refusal(handle.error());
  auto supervisor = app::supervisor_for(state, *handle);
  if (!supervisor) return answer_null();
  return not_wired("coreStatus");
}

Answer sidecar_status(app::AppState& state, const Args& args) {
  auto handle = args.optional_text("handle");
  if (!handle) return answer_refusal(handle.error());
  auto supervisor = app::supervisor_for(state, *handle);
  if (!supervisor) return answer_ok(to_json(StatusView::down(0, std::nullopt)));
  return not_wired("sidecarStatus");
}

Answer spawn_sidecar(app::AppState& state, const Args& args) {
  auto env = args.required_text_map("env");
  if (!env) return answer_refusal(env.error());

  if (auto made = paths::ensure_layout(state.data_dir); !made) {
    return answer_error(
        make_core_error("DATA_DIR", fmt::format("cannot create data dir: {}", made.error().text)));
  }
  auto policy = policy::read_policy(state.data_dir);
  if (!policy) return answer_error(to_core_error(std::move(policy.error())));
  auto program = locate_worker();
  if (!program) return answer_error(program.error());

  return not_wired("spawnSidecar");
}

Answer pause_sidecar(app::AppState& state, const Args& args) {
  auto handle = args.optional_text("handle");
  if (!handle) return answer_refusal(handle.error());
  auto grace_ms = args.optional_u64("graceMs", kDefaultGraceMs);
  if (!grace_ms) return answer_refusal(grace_ms.error());
  if (app::supervisor_for(state, *handle)) return not_wired("pauseSidecar");
  return answer_null();
}

Answer resume_sidecar(app::AppState& state, const Args& args) {
  auto handle = args.optional_text("handle");
  if (!handle) return answer_refusal(handle.error());
  if (app::supervisor_for(state, *handle)) return not_wired("resumeSidecar");
  return answer_null();
}

Answer kill_sidecar(app::AppState& state, const Args& args) {
  auto handle = args.optional_text("handle");
  if (!handle) return answer_refusal(handle.error());
  auto grace_ms = args.optional_u64("graceMs", kDefaultGraceMs);
  if (!grace_ms) return answer_refusal(grace_ms.error());
  if (app::supervisor_for(state, *handle)) return not_wired("killSidecar");
  return answer_null();
}

Answer revoke_worker(app::AppState& state, const Args& args) {
  auto handle = args.optional_text("handle");
  if (!handle) return answer_refusal(handle.error());
  auto grace_ms = args.optional_u64("graceMs", kDefaultGraceMs);
  if (!grace_ms) return answer_refusal(grace_ms.error());
  auto supervisor = app::supervisor_for(state, *handle);
  if (!supervisor) {
    return answer_error(to_core_error(RevokeError::no_session()));
  }
  return not_wired("revokeWorker");
}

}  // namespace nurv::bridge::commands
