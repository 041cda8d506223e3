/*
 * Maps tray choices to pause, resume and kill on the current supervisor, each doing nothing when
 * supervisor_for finds none.
 */
#include "app/tray_actions.hpp"

#include "supervisor/supervisor.hpp"

namespace nurv::app {

inline constexpr std::uint64_t kTrayGraceMs = 5000;

void pause_current_worker(AppState& state) {
  if (auto supervisor = supervisor_for(state)) supervisor->pause(kTrayGraceMs);
}

void resume_current_worker(AppState& state) {
  // The result of resume is discarded here.
  if (auto supervisor = supervisor_for(state)) (void)supervisor->resume();
}

void stop_current_worker(AppState& state) {
  if (auto supervisor = supervisor_for(state)) supervisor->kill(kTrayGraceMs);
}

}  // namespace nurv::app
