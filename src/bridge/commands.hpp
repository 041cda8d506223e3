#pragma once
// The bodies of the bridge's commands, each reading its own arguments first. Internal to the
// bridge; the entry point is dispatch().

#include "app/app_state.hpp"
#include "bridge/args.hpp"
#include "bridge/dispatch.hpp"

namespace nurv::bridge::commands {

// Folder and files.
Answer data_dir(app::AppState& state, const Args& args);
Answer data_dir_status(app::AppState& state, const Args& args);
Answer load_policy(app::AppState& state, const Args& args);
Answer save_policy(app::AppState& state, const Args& args);
Answer read_log_tail(app::AppState& state, const Args& args);
Answer read_recovery_code(app::AppState& state, const Args& args);

// The worker.
Answer core_status(app::AppState& state, const Args& args);
Answer sidecar_status(app::AppState& state, const Args& args);
Answer spawn_sidecar(app::AppState& state, const Args& args);
Answer pause_sidecar(app::AppState& state, const Args& args);
Answer resume_sidecar(app::AppState& state, const Args& args);
Answer kill_sidecar(app::AppState& state, const Args& args);
Answer revoke_worker(app::AppState& state, const Args& args);

// Model runtime setup.
Answer check_worker_setup(app::AppState& state, const Args& args);
Answer worker_setup_status(app::AppState& state, const Args& args);
Answer start_worker_setup(app::AppState& state, const Args& args);
Answer cancel_worker_setup(app::AppState& state, const Args& args);

// The chat; runs on a pool thread.
Answer worker_chat(app::AppState& state, const Args& args);

}  // namespace nurv::bridge::commands
