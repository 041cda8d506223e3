#include "app/tray_actions.hpp"

namespace nurv::app {

// NOT YET WIRED: the worker supervisor is still being built; until it lands no worker can be
// current, so these have nothing to act on.
void pause_current_worker(AppState&) {}
void resume_current_worker(AppState&) {}
void stop_current_worker(AppState&) {}

}  // namespace nurv::app
