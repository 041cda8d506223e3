// One launch of the worker: log file, token, environment, process, header line, readers.

#include <limits>
#include <memory>

#include <fmt/format.h>

#include "paths/display.hpp"
#include "paths/layout.hpp"

#include "platform/random.hpp"
#include "supervisor/launch_log.hpp"
#include "supervisor/supervisor.hpp"

namespace nurv {

std::map<std::string, std::string> build_child_env_for_attempt(
    const std::filesystem::path& data_dir, const std::map<std::string, std::string>& base,
    const std::string& token, bool first_launch) {
  auto env = base;
  // Only the first launch enrols; later launches find the credential the worker saved.
  if (!first_launch) env.erase("ENROLL_TOKEN");
  env.insert_or_assign("SIDECAR_STATUS_TOKEN", token);
  env.insert_or_assign("DEVICE_KEY_PATH", paths::display_path(paths::device_key_path(data_dir)));
  env.insert_or_assign("SIDECAR_CONTROL_STDIN", std::string("1"));
  return env;
}

std::expected<platform::Process, platform::SystemError> spawn_child(
    const std::shared_ptr<Supervisor>& supervisor, Inner& inner) {
  const Config& config = supervisor->config();
  const std::uint32_t launch = inner.attempts == std::numeric_limits<std::uint32_t>::max()
                                   ? inner.attempts
                                   : inner.attempts + 1;
  const auto log_file = paths::log_path(config.data_dir, launch);
  auto opened = platform::AppendFile::open(log_file);
  if (!opened) return std::unexpected(opened.error());
  auto log = std::make_shared<LaunchLog>(std::move(*opened));

  std::string token = platform::random_token_hex();
  platform::ProcessSpec spec;
  spec.program = config.program;
  spec.args = config.args;
  spec.env_overlay = build_child_env_for_attempt(config.data_dir, config.env, token, launch == 1);
  spec.cwd = config.cwd;
  spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = platform::Stdio::Pipe;
  auto process = platform::spawn_process(spec);
  if (!process) return std::unexpected(process.error());

  const std::uint32_t pid = process->pid();
  auto control = process->take_stdin();
  auto out = process->take_stdout();
  auto err = process->take_stderr();

  // The supervisor's mutex is held, so the header is always the log's first line.
  append_log(*log, fmt::format("=== NURV sidecar launch {} pid={} program={} ===\n", launch, pid,
                               paths::display_path(config.program)));

  // The readers start before the state records the launch: when one cannot be created, the
  // worker is stopped again and the launch fails with the state as it was.
  auto readers = start_stdout_reader(supervisor, launch, log, std::move(*out));
  if (readers) readers = start_log_reader(std::move(log), std::move(*err));
  if (!readers) {
    stop_unmonitored(*process);
    return std::unexpected(readers.error());
  }

  inner.pid = pid;
  inner.control_stdin = std::move(control);  // closes a control pipe left from before
  inner.status_port.reset();
  inner.status_token = std::move(token);
  inner.attempts = launch;
  inner.state = WorkerState::Starting;
  inner.started_at = std::chrono::steady_clock::now();
  inner.log_file = log_file;
  return std::move(*process);
}

void stop_unmonitored(platform::Process& process) {
  (void)process.kill();
  (void)process.wait();
}

}  // namespace nurv
