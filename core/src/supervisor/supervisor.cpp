/*
 * Creates supervisors and drives their launches and stops. Each launch runs spawn_child under the
 * mutex, marks the monitor as running, then releases the mutex to start the monitor thread; if
 * that fails it re-locks, stops the process and clears the launch from the state. A stop records
 * the request, closes the control line, waits out the grace period and then terminates the worker.
 */
#include "supervisor/supervisor.hpp"

#include <utility>

#include <fmt/format.h>

#include "paths/display.hpp"
#include "paths/layout.hpp"

#include "platform/terminate.hpp"
#include "supervisor/deadline.hpp"

namespace nurv {

std::atomic<std::uint64_t> NEXT_ID{1};

std::string_view state_text(WorkerState state) {
  switch (state) {
    case WorkerState::Starting:
      return "STARTING";
    case WorkerState::Running:
      return "RUNNING";
    case WorkerState::Paused:
      return "PAUSED";
    case WorkerState::Down:
      return "DOWN";
    case WorkerState::Error:
      return "ERROR";
  }
  // An out-of-range value falls through the switch and reads as ERROR; kind_name does the same
  // with SPAWN_FAILED.
  return "ERROR";
}

std::string_view kind_name(SpawnErrorKind kind) {
  switch (kind) {
    case SpawnErrorKind::PolicyDisabled:
      return "POLICY_DISABLED";
    case SpawnErrorKind::OutsideActiveHours:
      return "OUTSIDE_ACTIVE_HOURS";
    case SpawnErrorKind::NotIdle:
      return "NOT_IDLE";
    case SpawnErrorKind::PolicyInvalid:
      return "POLICY_INVALID";
    case SpawnErrorKind::DataDir:
      return "DATA_DIR";
    case SpawnErrorKind::SpawnFailed:
      return "SPAWN_FAILED";
  }
  return "SPAWN_FAILED";
}

namespace {

// A launch whose monitor could not be started: its worker is stopped and the state forgets it.
void forget_launch(Inner& inner, platform::Process& process) {
  // The process is stopped before the fields are cleared, while the caller still holds the mutex;
  // attempts and log_file are kept.
  stop_unmonitored(process);
  inner.pid.reset();
  inner.control_stdin.reset();
  inner.status_port.reset();
  inner.status_token.reset();
  inner.monitor_running = false;
}

}  // namespace

Supervisor::Supervisor(Config config, std::string id, Timing timing)
    : config_(std::move(config)), id_(std::move(id)), timing_(timing) {
  inner_.started_at = std::chrono::steady_clock::now();
}

std::expected<std::shared_ptr<Supervisor>, SpawnError> Supervisor::spawn(Config config,
                                                                         Timing timing) {
  if (auto allowed = evaluate_gate(config.policy, config.moment_override, config.idle_override);
      !allowed) {
    return std::unexpected(allowed.error());
  }
  if (auto layout = paths::ensure_layout(config.data_dir); !layout) {
    return std::unexpected(SpawnError{
        SpawnErrorKind::DataDir, fmt::format("cannot create data dir: {}", layout.error().text)});
  }
  // The number is taken only after the gate and layout checks pass; a later launch failure still
  // uses it up.
  const std::uint64_t number = NEXT_ID.fetch_add(1);
  auto supervisor =
      std::make_shared<Supervisor>(std::move(config), fmt::format("sidecar-{}", number), timing);

  // The guard is declared after supervisor, so on every return the mutex is released before the
  // supervisor can be freed.
  auto inner = supervisor->lock();
  auto process = spawn_child(supervisor, *inner);
  if (!process) {
    return std::unexpected(
        SpawnError{SpawnErrorKind::SpawnFailed,
                   fmt::format("cannot start sidecar: {}", process.error().text)});
  }
  // Set while still locked, as start_monitor expects; the mutex is then released for the thread
  // start and taken again only if that fails.
  inner->monitor_running = true;
  inner.lock().unlock();
  if (auto started = start_monitor(supervisor, *process); !started) {
    inner.lock().lock();
    forget_launch(*inner, *process);
    return std::unexpected(
        SpawnError{SpawnErrorKind::SpawnFailed,
                   fmt::format("cannot start sidecar: {}", started.error().text)});
  }
  return supervisor;
}

ControlStatus Supervisor::control_status() {
  auto inner = lock();
  ControlStatus status;
  status.id = id_;
  status.state = std::string(state_text(inner->state));
  status.restarts = inner->restarts;
  status.attempts = inner->attempts;
  status.pid = inner->pid;
  status.last_error = inner->last_error;
  if (inner->log_file) status.log_path = paths::display_path(*inner->log_file);
  return status;
}

bool Supervisor::wait_for_pid_gone(std::uint64_t timeout_ms) {
  const auto deadline = deadline_after(std::chrono::steady_clock::now(), timeout_ms);
  auto inner = lock();
  while (inner->pid) {
    // wait_until also returns on spurious wakeups, so the loop checks pid again; once the deadline
    // passes, that last check decides.
    if (changed_.wait_until(inner.lock(), deadline) == std::cv_status::timeout) {
      return !inner->pid;
    }
  }
  return true;
}

void Supervisor::pause(std::uint64_t grace_ms) {
  stop_worker(StopRequest::Pause, WorkerState::Paused, grace_ms);
}

void Supervisor::kill(std::uint64_t grace_ms) {
  stop_worker(StopRequest::Kill, WorkerState::Down, grace_ms);
}

void Supervisor::stop_worker(StopRequest request, WorkerState final_state, std::uint64_t grace_ms) {
  {
    auto inner = lock();
    // The request is recorded first, so the monitor reads the coming exit as a requested stop and
    // not as a crash.
    inner->stop = request;
    if (!inner->pid) {
      // No process (for instance during a restart delay): a waiting monitor wakes and ends.
      inner->state = final_state;
      changed_.notify_all();
      return;
    }
    // Exchanging the pipe out of the state means only the first stop writes the shutdown line; a
    // write error is ignored and the pipe is closed anyway.
    if (auto control = std::exchange(inner->control_stdin, std::nullopt)) {
      (void)control->write_all("shutdown\n");
      control->close();  // the worker sees the end of its input
    }
    changed_.notify_all();
  }
  // The mutex is not held while waiting; the pid is looked up again before terminating, since the
  // worker may have exited in the meantime.
  if (!wait_for_pid_gone(grace_ms)) {
    {
      auto inner = lock();
      if (inner->pid && *inner->pid != 0) (void)platform::terminate(*inner->pid);
    }
    (void)wait_for_pid_gone(static_cast<std::uint64_t>(timing_.after_terminate.count()));
  }
  auto inner = lock();
  // A worker that outlived the termination keeps its state; the monitor sets it at the exit.
  if (!inner->pid) inner->state = final_state;
  changed_.notify_all();
}

std::expected<void, SpawnError> Supervisor::resume() {
  if (auto allowed = evaluate_gate(config_.policy, config_.moment_override, config_.idle_override);
      !allowed) {
    // A refused resume records the reason in last_error but keeps the current state.
    auto inner = lock();
    inner->last_error = allowed.error().message;
    changed_.notify_all();
    return std::unexpected(allowed.error());
  }
  auto inner = lock();
  // Clearing the stop request first means a later exit of this launch counts as a crash again.
  inner->stop = StopRequest::None;
  if (inner->pid) return {};  // the running worker is left alone

  // A monitor still waiting out a restart delay stands down: this launch replaces its
  // relaunch, so the supervisor never has two workers or two monitors.
  if (inner->monitor_running) {
    inner->monitor_stand_down = true;
    changed_.notify_all();
    // end_monitor clears monitor_running and the stand-down flag together, which ends this wait;
    // the pid is checked again because the mutex was released while waiting.
    changed_.wait(inner.lock(), [&] { return !inner->monitor_running; });
    if (inner->pid) return {};
  }

  // A resume starts a fresh restart count, unlike a restart after a crash.
  inner->restarts = 0;
  inner->last_error.reset();
  inner->state = WorkerState::Starting;
  // Unlike a failed first spawn, a failed resume keeps the supervisor and leaves it in Error with
  // the message.
  auto launch_failed = [&](const platform::SystemError& error) {
    std::string message = fmt::format("cannot start sidecar: {}", error.text);
    inner->state = WorkerState::Error;
    inner->last_error = message;
    changed_.notify_all();
    return std::unexpected(SpawnError{SpawnErrorKind::SpawnFailed, std::move(message)});
  };
  // shared_from_this needs the supervisor to be owned by a shared_ptr, which spawn ensures.
  auto process = spawn_child(shared_from_this(), *inner);
  if (!process) return launch_failed(process.error());
  inner->monitor_running = true;
  inner.lock().unlock();
  if (auto started = start_monitor(shared_from_this(), *process); !started) {
    inner.lock().lock();
    forget_launch(*inner, *process);
    return launch_failed(started.error());
  }
  return {};
}

}  // namespace nurv
