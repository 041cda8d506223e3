// Commands on the model runtime's setup: checkWorkerSetup, workerSetupStatus, startWorkerSetup,
// cancelWorkerSetup.

#include "bootstrap/setup_manager.hpp"
#include "bridge/answer.hpp"
#include "bridge/commands.hpp"

namespace nurv::bridge::commands {

// The check() and status() results are answered as compact JSON, and the argument object is
// ignored.
Answer check_worker_setup(app::AppState& state, const Args&) {
  return answer_ok(to_compact_json(state.setup_manager->check()));
}

Answer worker_setup_status(app::AppState& state, const Args&) {
  return answer_ok(to_compact_json(state.setup_manager->status()));
}

// A failed start becomes a SETUP_START CoreError carrying the manager's message. Success answers
// null.
Answer start_worker_setup(app::AppState& state, const Args&) {
  if (auto started = state.setup_manager->start(); !started) {
    return answer_error(make_core_error("SETUP_START", std::move(started.error())));
  }
  return answer_null();
}

// Cancelling reports no failure here; the answer is always null.
Answer cancel_worker_setup(app::AppState& state, const Args&) {
  state.setup_manager->cancel();
  return answer_null();
}

}  // namespace nurv::bridge::commands
