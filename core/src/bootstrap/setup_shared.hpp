#pragma once
// The state shared by the setup manager and its setup thread.

#include <atomic>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "bootstrap/setup_config.hpp"
#include "bootstrap/setup_status.hpp"
#include "platform/process.hpp"

namespace nurv {

struct SetupShared {
  explicit SetupShared(SetupConfig setup_config = {}) : config(std::move(setup_config)) {}

  const SetupConfig config;

  std::mutex status_mutex;
  SetupStatus status;

  // The runtime server that setup started; it stays here until shutdown terminates it, a later
  // run stops it to start another, or it is found to have ended.
  std::mutex server_mutex;
  std::optional<platform::Process> server_child;

  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> busy{false};

  // Called with each new record right after an update, still under the status mutex. Set before
  // any thread uses the state; the tests follow the record sequence through it.
  std::function<void(const SetupStatus&)> observer;
  // Starts the runtime server. The setup thread calls it under the slot's lock, after its cancel
  // check. Set before any thread uses the state; the tests watch and act at that moment through
  // it.
  std::function<std::expected<platform::Process, platform::SystemError>(
      const platform::ProcessSpec&)>
      spawn_server = platform::spawn_process;
};

// Takes a mutex. A C++ mutex is never poisoned: when a thread left by an exception while holding
// it, the next holder takes it and the guarded data as they are.
inline std::unique_lock<std::mutex> lock(std::mutex& mutex) {
  return std::unique_lock<std::mutex>(mutex);
}

// Changes the record under its mutex, then tells the observer.
template <typename Change>
void update_status(SetupShared& shared, Change&& change) {
  auto guard = lock(shared.status_mutex);
  change(shared.status);
  if (shared.observer) shared.observer(shared.status);
}

// Sets phase and message and clears the error; nothing else changes.
void set_phase(SetupShared& shared, SetupPhase phase, std::string message);

// "Setup was canceled." once a cancel was requested.
std::expected<void, std::string> check_cancel(const SetupShared& shared);

}  // namespace nurv
