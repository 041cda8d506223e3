/*
 * Helpers over the shared state: a phase change goes through update_status, so the observer sees
 * it, and a cancel request becomes the failure text.
 */
#include "bootstrap/setup_shared.hpp"

#include "bootstrap/setup_texts.hpp"

namespace nurv {

void set_phase(SetupShared& shared, SetupPhase phase, std::string message) {
  update_status(shared, [&](SetupStatus& status) {
    status.phase = phase;
    status.message = std::move(message);
    status.error.reset();
  });
}

std::expected<void, std::string> check_cancel(const SetupShared& shared) {
  if (shared.cancel_requested.load()) return std::unexpected(std::string(setup_texts::canceled));
  return {};
}

}  // namespace nurv
