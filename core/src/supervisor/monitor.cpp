// The monitor thread: waits for the worker, tells a requested stop from a crash, restarts a
// crashed worker after a capped back-off and gives up after too many restarts in a row.

#include <memory>

#include <fmt/format.h>

#include "backoff/backoff.hpp"
#include "supervisor/deadline.hpp"
#include "supervisor/supervisor.hpp"
#include "supervisor/threads.hpp"

namespace nurv {

namespace {

// Ends the monitor: the state is left as the caller set it.
void end_monitor(Supervisor& supervisor, Inner& inner) {
  inner.monitor_running = false;
  inner.monitor_stand_down = false;
  supervisor.changed().notify_all();
}

// Waits out a restart delay; true when the monitor must end instead of relaunching (a stop
// request, or a resume that launched in its place).
bool wait_restart_delay(Supervisor& supervisor, Supervisor::Guard& inner, std::uint64_t delay_ms) {
  const auto deadline = deadline_after(std::chrono::steady_clock::now(), delay_ms);
  supervisor.changed().wait_until(inner.lock(), deadline, [&] {
    return inner->stop != StopRequest::None || inner->monitor_stand_down;
  });
  return inner->stop != StopRequest::None || inner->monitor_stand_down;
}

void monitor_loop(const std::shared_ptr<Supervisor>& supervisor, platform::Process process) {
  const Config& config = supervisor->config();
  for (;;) {
    // Wait without the mutex; the process is collected under it, so its id stays reserved
    // until the record of it is gone.
    auto exited = process.wait_exited();
    auto inner = supervisor->lock();
    auto status = exited ? process.wait()
                         : std::expected<platform::ExitStatus, platform::SystemError>(
                               std::unexpected(exited.error()));
    inner->pid.reset();
    inner->control_stdin.reset();
    inner->status_port.reset();
    inner->status_token.reset();

    if (inner->stop != StopRequest::None) {
      inner->state = inner->stop == StopRequest::Kill ? WorkerState::Down : WorkerState::Paused;
      end_monitor(*supervisor, *inner);
      return;
    }
    // Any exit without a stop request is a crash, code 0 included.
    if (std::chrono::steady_clock::now() - inner->started_at >= supervisor->timing().reset_after) {
      inner->restarts = 0;
    }
    const std::string code = platform::exit_code_text(status);
    if (inner->restarts >= config.max_restarts) {
      inner->state = WorkerState::Error;
      inner->last_error = fmt::format("sidecar exited (code {}) after {} restarts; giving up", code,
                                      inner->restarts);
      end_monitor(*supervisor, *inner);
      return;
    }
    inner->restarts += 1;
    std::uint64_t delay =
        backoff_delay_ms(inner->restarts, config.backoff_base_ms, config.backoff_max_ms);
    inner->state = WorkerState::Starting;
    inner->last_error = fmt::format("sidecar exited (code {}); restart {}/{} in {} ms", code,
                                    inner->restarts, config.max_restarts, delay);
    supervisor->changed().notify_all();

    for (;;) {
      if (wait_restart_delay(*supervisor, inner, delay)) {
        end_monitor(*supervisor, *inner);
        return;
      }
      auto relaunched = spawn_child(supervisor, *inner);
      if (relaunched) {
        process = std::move(*relaunched);
        break;
      }
      const std::string& error = relaunched.error().text;
      if (inner->restarts >= config.max_restarts) {
        inner->state = WorkerState::Error;
        inner->last_error =
            fmt::format("sidecar failed to start after {} restarts: {}", inner->restarts, error);
        end_monitor(*supervisor, *inner);
        return;
      }
      inner->restarts += 1;
      delay = backoff_delay_ms(inner->restarts, config.backoff_base_ms, config.backoff_max_ms);
      inner->state = WorkerState::Starting;
      inner->last_error = fmt::format("sidecar failed to start: {}; restart {}/{} in {} ms", error,
                                      inner->restarts, config.max_restarts, delay);
      supervisor->changed().notify_all();
    }
  }
}

}  // namespace

std::expected<void, platform::SystemError> start_monitor(std::shared_ptr<Supervisor> supervisor,
                                                         platform::Process& process) {
  auto owned = std::make_shared<platform::Process>(std::move(process));
  auto started = start_thread([supervisor = std::move(supervisor), owned]() {
    monitor_loop(supervisor, std::move(*owned));
  });
  if (!started) process = std::move(*owned);
  return started;
}

}  // namespace nurv
