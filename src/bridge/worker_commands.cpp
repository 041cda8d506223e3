// Commands on the worker: coreStatus, sidecarStatus, spawnSidecar, pauseSidecar, resumeSidecar,
// killSidecar, revokeWorker.

#include <algorithm>
#include <cstddef>
#include <optional>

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

// What one variable may hold, name, `=` and value together: Windows' limit for a variable, in
// UTF-16 units, which never outnumber the UTF-8 bytes counted here.
constexpr std::size_t kMaxEnvEntryBytes = 32767;
// What the page's entries may take together, as Linux counts a new program's environment (each
// entry's text with its closing NUL, and its pointer): half of the least room Linux gives a
// start's arguments and environment (128 KiB), the rest left for the inherited environment and
// the core's own entries. A start that would not fit is refused before anything is stopped.
constexpr std::size_t kMaxEnvBytes = 65536;

bool ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Why the page's environment cannot be given to the worker as sent, or nothing when it can. Every
// name is ASCII letters, digits and _, not starting with a digit: a name beyond these may reach
// the worker as another (on Windows the narrow environment turns a full-width H into H, so
// DEVICE_KEY_PATＨ would stand beside the core's DEVICE_KEY_PATH).
std::optional<std::string> page_env_fault(const std::map<std::string, std::string>& env) {
  std::size_t total = 0;
  for (const auto& [name, value] : env) {
    if (auto fault = platform::env_entry_fault(name, value)) return fault;
    if (!std::ranges::all_of(
            name, [](char c) { return ascii_letter(c) || ascii_digit(c) || c == '_'; })) {
      return fmt::format(
          "environment variable name `{}` contains a character other than an ASCII letter, "
          "digit or `_`",
          name);
    }
    if (ascii_digit(name.front())) {
      return fmt::format("environment variable name `{}` starts with a digit", name);
    }
    const std::size_t entry = name.size() + 1 + value.size();
    if (entry > kMaxEnvEntryBytes) {
      return fmt::format(
          "environment variable `{}` is longer than {} bytes, name and value together", name,
          kMaxEnvEntryBytes);
    }
    total += entry + 1 + sizeof(char*);
    if (total > kMaxEnvBytes) {
      return fmt::format("environment variables are longer than {} bytes in all, from `{}` on",
                         kMaxEnvBytes, name);
    }
  }
  return std::nullopt;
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
  // An entry that would split, repeat or not fit in the worker's environment is refused as sent,
  // before a running worker is stopped.
  if (auto fault = page_env_fault(*env)) return answer_refusal(args.refusal("env", *fault));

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
