#pragma once
// The single owner of model-runtime setup: detection on request, the whole setup on one
// background thread, cancel, and the progress record.

#include <expected>
#include <memory>
#include <string>

#include "bootstrap/setup_config.hpp"
#include "bootstrap/setup_shared.hpp"
#include "bootstrap/setup_status.hpp"

namespace nurv {

class SetupManager {
 public:
  // The product's manager, with the default constants.
  SetupManager();
  // A manager over the given state (tests pass their own constants and watch the state).
  explicit SetupManager(std::shared_ptr<SetupShared> shared);

  // A copy of the record; while no setup thread is active, detection runs first (on the
  // caller's thread) and its result is written into the record.
  SetupStatus check();
  // Starts the setup thread; "Setup is already running." or "Could not start the setup
  // thread: {}" when it does not.
  std::expected<void, std::string> start();
  // Asks a running setup to stop at its next check point.
  void cancel();
  SetupStatus status();
  // Raises the cancel flag and stops the runtime server that setup started, waiting for it.
  void shutdown();

 private:
  std::shared_ptr<SetupShared> shared_;
};

}  // namespace nurv
