#pragma once
// A supervised worker: one external worker executable, launched with piped standard streams,
// followed through its port line, restarted with back-off after a crash, stopped through its
// control line (with forced termination after a grace period) and started again on resume.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "chat/chat.hpp"
#include "platform/env_names.hpp"
#include "platform/local_time.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"
#include "policy/policy.hpp"
#include "revoke/revoke.hpp"
#include "status/control_status.hpp"
#include "status/status.hpp"

namespace nurv {

// Replaces the machine's idle time in the gate: milliseconds, or an explicit unknown.
struct IdleUnknown {};
using IdleOverride = std::variant<std::uint64_t, IdleUnknown>;

// Replaces the local clock in the gate.
using MomentOverride = platform::LocalMoment;

// What a supervisor launches and how it restarts; kept unchanged for the supervisor's life.
struct Config {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> cwd;
  std::optional<policy::Policy> policy;  // absent: every start passes the gate
  std::map<std::string, std::string> env;
  std::uint64_t backoff_base_ms = 250;
  std::uint64_t backoff_max_ms = 8000;
  std::uint32_t max_restarts = 5;
  std::optional<IdleOverride> idle_override;
  std::optional<MomentOverride> moment_override;
};

// The supervisor's time constants. Tests shorten them; the product uses these values.
struct Timing {
  std::chrono::milliseconds reset_after{60'000};     // a run this long resets the restart count
  std::chrono::milliseconds after_terminate{2'000};  // extra wait after a forced termination
};

enum class WorkerState : std::uint8_t { Starting, Running, Paused, Down, Error };
std::string_view state_text(WorkerState state);

enum class StopRequest : std::uint8_t { None, Pause, Kill };

enum class SpawnErrorKind {
  PolicyDisabled,
  OutsideActiveHours,
  NotIdle,
  PolicyInvalid,
  DataDir,
  SpawnFailed,
};
// "POLICY_DISABLED", "OUTSIDE_ACTIVE_HOURS", ...: the code the command layer reports.
std::string_view kind_name(SpawnErrorKind kind);

struct SpawnError {
  SpawnErrorKind kind;
  std::string message;  // the display text
};

// The supervisor's mutable state, read and written only under its mutex.
struct Inner {
  std::optional<platform::PipeEnd> control_stdin;  // write end of the worker's standard input
  std::optional<std::string> status_token;         // bearer token of the current launch
  std::optional<std::string> last_error;
  std::optional<std::filesystem::path> log_file;  // log of the current or last launch
  std::optional<std::uint32_t> pid;               // present exactly while a worker process runs
  std::chrono::steady_clock::time_point started_at;
  std::optional<std::uint16_t> status_port;
  std::uint32_t restarts = 0;  // consecutive restarts since the last reset
  std::uint32_t attempts = 0;  // number of the latest successful launch
  StopRequest stop = StopRequest::None;
  WorkerState state = WorkerState::Starting;
  // Bookkeeping that keeps one monitor per supervisor: set while a monitor thread runs, and
  // the request that makes a monitor waiting out a restart delay end without relaunching.
  bool monitor_running = false;
  bool monitor_stand_down = false;
};

class Supervisor : public std::enable_shared_from_this<Supervisor> {
 public:
  // Exclusive access to the state; the lock is held until the guard goes.
  class Guard {
   public:
    Inner* operator->() const { return inner_; }
    Inner& operator*() const { return *inner_; }
    std::unique_lock<std::mutex>& lock() { return lock_; }

   private:
    friend class Supervisor;
    Guard(std::mutex& mutex, Inner& inner) : lock_(mutex), inner_(&inner) {}
    std::unique_lock<std::mutex> lock_;
    Inner* inner_;
  };

  // Checks the gate, ensures the data layout, takes the next id and makes the first launch;
  // then a monitor thread follows the worker. A failed first launch leaves no supervisor.
  static std::expected<std::shared_ptr<Supervisor>, SpawnError> spawn(Config config,
                                                                      Timing timing = {});

  const std::string& id() const { return id_; }
  const Config& config() const { return config_; }
  const Timing& timing() const { return timing_; }
  Guard lock() { return Guard(mutex_, inner_); }
  // Notified after every change that a waiter may wait for.
  std::condition_variable& changed() { return changed_; }

  // Stop through the control line; after the grace period the worker is terminated.
  void pause(std::uint64_t grace_ms);
  void kill(std::uint64_t grace_ms);
  // Checks the gate again and launches when no worker runs.
  std::expected<void, SpawnError> resume();
  // True once no process id is recorded; false when the timeout passed first.
  bool wait_for_pid_gone(std::uint64_t timeout_ms);

  ControlStatus control_status();

  // The worker's own status while it runs and answers, else the lifecycle view; never fails.
  // Talks to the worker without holding the mutex, as do chat and revoke.
  StatusView status();
  // One chat exchange with the running worker.
  std::expected<WorkerChatResult, ChatError> chat(std::vector<WorkerChatMessage> messages);
  // The worker revokes itself; then the credential files are deleted and the worker is killed.
  // `unsettled_copy_dir` as for revoke_worker.
  std::expected<void, RevokeError> revoke(std::uint64_t grace_ms,
                                          const std::filesystem::path& unsettled_copy_dir = {});

  Supervisor(Config config, std::string id, Timing timing);

 private:
  void stop_worker(StopRequest request, WorkerState final_state, std::uint64_t grace_ms);

  const Config config_;
  const std::string id_;
  const Timing timing_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Inner inner_;
};

// The next supervisor number; process-wide, starting at 1, never reused within a run.
extern std::atomic<std::uint64_t> NEXT_ID;

// Nothing when the start may go ahead, else the refusal (POLICY_DISABLED, OUTSIDE_ACTIVE_HOURS
// or NOT_IDLE). With no policy neither the clock nor the idle time is read.
std::expected<void, SpawnError> evaluate_gate(const std::optional<policy::Policy>& policy,
                                              const std::optional<MomentOverride>& moment,
                                              const std::optional<IdleOverride>& idle);

// One launch; the caller holds the supervisor's mutex and passes the locked state. Returns the
// new worker process (its three pipes already taken) or the error of the failed step.
std::expected<platform::Process, platform::SystemError> spawn_child(
    const std::shared_ptr<Supervisor>& supervisor, Inner& inner);

// The environment additions of one launch, laid over the inherited environment: `base` with
// the core's own SIDECAR_STATUS_TOKEN, DEVICE_KEY_PATH and SIDECAR_CONTROL_STDIN, and without
// ENROLL_TOKEN after the first launch. Every key of `base` that `name_order` takes for one of
// these names is dropped, so the core's values win however the base spells them.
std::map<std::string, std::string> build_child_env_for_attempt(
    const std::filesystem::path& data_dir, const std::map<std::string, std::string>& base,
    const std::string& token, bool first_launch,
    platform::EnvNameOrder name_order = platform::env_name_less);

// The port of a "TARNEK_STATUS_PORT=<port>" line, if the line is one.
std::optional<std::uint16_t> parse_status_port_line(std::string_view line);

// Starts the monitor thread, which takes the process and follows it until the supervisor stops
// or gives up. The caller has already marked the monitor as running. When the thread cannot be
// created the process stays with the caller, who must stop it (stop_unmonitored).
std::expected<void, platform::SystemError> start_monitor(std::shared_ptr<Supervisor> supervisor,
                                                         platform::Process& process);

// Ends a worker that has no monitor to follow it (its thread could not be created) and collects
// it.
void stop_unmonitored(platform::Process& process);

}  // namespace nurv
