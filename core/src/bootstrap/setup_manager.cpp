/*
 * Runs setup on a detached thread that holds its own shared_ptr to the state, so the state stays
 * alive for as long as the thread runs. The atomic busy flag admits one setup at a time: start
 * claims it, the thread clears it when it finishes, and check skips detection while it is set. The
 * record is read and written under the status mutex. Cancel and shutdown work only through the
 * shared cancel flag and the server slot.
 */
#include "bootstrap/setup_manager.hpp"

#include <exception>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "bootstrap/detection.hpp"
#include "bootstrap/setup_sequence.hpp"
#include "platform/thread_name.hpp"

namespace nurv {

namespace {

// Named "tarnek-worker-setup" as far as the OS allows (Linux keeps "tarnek-worker-s").
constexpr std::string_view setup_thread_name = "tarnek-worker-setup";

void run_setup_thread(const std::shared_ptr<SetupShared>& shared) {
  platform::name_current_thread(setup_thread_name);
  std::expected<void, std::string> result;
  // Exceptions are turned into an error result, because an exception leaving a std::thread
  // function would call std::terminate.
  try {
    result = run_setup(*shared);
  } catch (const std::exception& error) {
    result = std::unexpected(fmt::format("Setup failed: {}", error.what()));
  }
  // On success the record stays as run_setup left it.
  if (!result) {
    update_status(*shared, [&](SetupStatus& status) {
      status.running = false;
      status.phase = SetupPhase::Error;
      status.message = result.error();
      status.error = result.error();
    });
  }
  // busy is cleared last, after any error has been written, so a new check or start never sees a
  // free manager with an unfinished record.
  shared->busy.store(false);
}

}  // namespace

SetupManager::SetupManager() : shared_(std::make_shared<SetupShared>()) {}

SetupManager::SetupManager(std::shared_ptr<SetupShared> shared) : shared_(std::move(shared)) {}

SetupStatus SetupManager::check() {
  if (shared_->busy.load()) return status();
  const SetupDetection detection = detect(shared_->config);
  SetupStatus copy;
  update_status(*shared_, [&](SetupStatus& status) {
    apply_detection(status, detection);
    copy = status;
  });
  return copy;
}

std::expected<void, std::string> SetupManager::start() {
  // exchange returns the previous value; true means another setup holds the flag, and the flag is
  // left as it is.
  if (shared_->busy.exchange(true))
    return std::unexpected(std::string("Setup is already running."));
  // The flag is cleared so that a cancel or shutdown from before does not stop the new run at its
  // first check.
  shared_->cancel_requested.store(false);
  update_status(*shared_, [](SetupStatus& status) {
    status = SetupStatus{};
    status.running = true;
    status.phase = SetupPhase::Checking;
    status.message = "Checking for Ollama\u2026";
  });
  try {
    // The lambda copies the shared_ptr, so the thread keeps the state alive even after the manager
    // is destroyed.
    std::thread([shared = shared_] { run_setup_thread(shared); }).detach();
  } catch (const std::system_error& error) {
    // If no thread started, busy is released so a later start can try again.
    shared_->busy.store(false);
    update_status(*shared_, [](SetupStatus& status) { status.running = false; });
    return std::unexpected(
        fmt::format("Could not start the setup thread: {}", error.code().message()));
  }
  return {};
}

void SetupManager::cancel() {
  // When no setup is running, nothing changes.
  if (!shared_->busy.load()) return;
  shared_->cancel_requested.store(true);
  update_status(*shared_, [](SetupStatus& status) { status.message = "Canceling setup\u2026"; });
}

SetupStatus SetupManager::status() {
  auto guard = lock(shared_->status_mutex);
  return shared_->status;
}

void SetupManager::shutdown() {
  shared_->cancel_requested.store(true);
  auto guard = lock(shared_->server_mutex);
  // The slot is emptied, so the setup thread finds no server to watch and start_server finds none
  // to stop.
  if (auto server = std::exchange(shared_->server_child, std::nullopt)) {
    (void)server->kill();
    (void)server->wait();
  }
}

}  // namespace nurv
