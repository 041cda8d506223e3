// Commands on the worker: coreStatus, sidecarStatus, spawnSidecar, pauseSidecar, resumeSidecar,
// killSidecar, revokeWorker.

#include <fmt/format.h>

#include "bridge/answer.hpp"
#include "bridge/commands.hpp"
#include "bridge/conversions.hpp"
#include "bridge/worker_location.hpp"
#include "paths/layout.hpp"
#include "platform/env_names.hpp"
#include "platform/process.hpp"
#include "policy/policy_file.hpp"
#include "revoke/revoke.hpp"
#include "status/control_status.hpp"
#include "status/status.hpp"
#include "supervisor/supervisor.hpp"

namespace nurv::bridge::commands {
namespace {

constexpr std::uint64_t kDefaultGraceMs = 5000;
constexpr std::uint64_t kBackoffBaseMs = 250;
constexpr std::uint64_t kBackoffMaxMs = 8000;
constexpr std::uint32_t kMaxRestarts = 5;

// Takes every supervisor out of the table, then stops each one after the lock is released.
void stop_and_remove_all(app::AppState& state) {
  std::map<std::string, std::shared_ptr<Supervisor>> taken;
  {
    std::lock_guard lock(state.supervisors_mutex);
    taken.swap(state.supervisors);
  }
  for (auto& [id, supervisor] : taken) {
    supervisor->kill(kDefaultGraceMs);
    supervisor.reset();
  }
}

}  // namespace

Answer core_status(app::AppState& state, const Args& args) {
  auto handle = args.optional_text("handle");
  if (!handle) return answer_refusal(handle.error());
  auto supervisor = app::supervisor_for(state, *handle);
  if (!supervisor) return answer_null();
  return answer_ok(to_json(supervisor->control_status()));
}

Answer sidecar_status(app::AppState& state, const Args& args) {
  auto handle = args.optional_text("handle");
  if (!handle) return answer_refusal(handle.error());
  auto supervisor = app::supervisor_for(state, *handle);
  if (!supervisor) return answer_ok(to_json(StatusView::down(0, std::nullopt)));
  return answer_ok(to_json(supervisor->status()));
}

Answer spawn_sidecar(app::AppState& state, const Args& args) {
  // Names the system takes for one variable (PATH and Path on Windows) are refused as one
  // name given twice, rather than one of them silently winning.
  auto env = args.required_text_map("env", platform::env_name_less);
  if (!env) return answer_refusal(env.error());
  // An entry that would split or repeat in the worker's environment is refused as sent.
  for (const auto& [name, value] : *env) {
    if (auto fault = platform::env_entry_fault(name, value)) {
      return answer_refusal(args.refusal("env", *fault));
    }
  }

  if (auto made = paths::ensure_layout(state.data_dir); !made) {
    return answer_error(
        make_core_error("DATA_DIR", fmt::format("cannot create data dir: {}", made.error().text)));
  }
  auto policy = policy::read_policy(state.data_dir);
  if (!policy) return answer_error(to_core_error(std::move(policy.error())));
  auto program = locate_worker();
  if (!program) return answer_error(program.error());

  stop_and_remove_all(state);

  Config config;
  config.program = std::move(*program);
  config.data_dir = state.data_dir;
  config.policy = std::move(*policy);
  config.env = std::move(*env);
  config.backoff_base_ms = kBackoffBaseMs;
  config.backoff_max_ms = kBackoffMaxMs;
  config.max_restarts = kMaxRestarts;
  auto spawned = Supervisor::spawn(std::move(config));
  if (!spawned) return answer_error(to_core_error(std::move(spawned.error())));

  std::shared_ptr<Supervisor> supervisor = std::move(*spawned);
  std::string id = supervisor->id();
  {
    std::lock_guard lock(state.supervisors_mutex);
    state.supervisors.insert_or_assign(id, std::move(supervisor));
  }
  {
    std::lock_guard lock(state.current_mutex);
    state.current_handle = id;
  }
  return answer_ok(json_string(id));
}

Answer pause_sidecar(app::AppState& state, const Args& args) {
  auto handle = args.optional_text("handle");
  if (!handle) return answer_refusal(handle.error());
  auto grace_ms = args.optional_u64("graceMs", kDefaultGraceMs);
  if (!grace_ms) return answer_refusal(grace_ms.error());
  if (auto supervisor = app::supervisor_for(state, *handle)) supervisor->pause(*grace_ms);
  return answer_null();
}

Answer resume_sidecar(app::AppState& state, const Args& args) {
  auto handle = args.optional_text("handle");
  if (!handle) return answer_refusal(handle.error());
  if (auto supervisor = app::supervisor_for(state, *handle)) {
    if (auto resumed = supervisor->resume(); !resumed) {
      return answer_error(to_core_error(std::move(resumed.error())));
    }
  }
  return answer_null();
}

Answer kill_sidecar(app::AppState& state, const Args& args) {
  auto handle = args.optional_text("handle");
  if (!handle) return answer_refusal(handle.error());
  auto grace_ms = args.optional_u64("graceMs", kDefaultGraceMs);
  if (!grace_ms) return answer_refusal(grace_ms.error());
  if (auto supervisor = app::supervisor_for(state, *handle)) supervisor->kill(*grace_ms);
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
  if (auto revoked = supervisor->revoke(*grace_ms, state.unsettled_copy_dir); !revoked) {
    return answer_error(to_core_error(std::move(revoked.error())));
  }
  return answer_null();
}

}  // namespace nurv::bridge::commands
