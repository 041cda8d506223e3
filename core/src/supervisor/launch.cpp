// One launch of the worker: log file, token, environment, process, header line, readers.

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "paths/display.hpp"
#include "paths/layout.hpp"

#include "platform/random.hpp"
#include "supervisor/launch_log.hpp"
#include "supervisor/supervisor.hpp"

namespace nurv {

std::map<std::string, std::string> build_child_env_for_attempt(
    const std::filesystem::path& data_dir, const std::map<std::string, std::string>& base,
    const std::string& token, bool first_launch, platform::EnvNameOrder name_order) {
  std::map<std::string, std::string> env = {
      {"SIDECAR_STATUS_TOKEN", token},
      {"DEVICE_KEY_PATH", paths::display_path(paths::device_key_path(data_dir))},
      {"SIDECAR_CONTROL_STDIN", "1"},
  };
  // Only the first launch enrols; later launches find the credential the worker saved.
  std::vector<std::string_view> core_names = {"SIDECAR_STATUS_TOKEN", "DEVICE_KEY_PATH",
                                              "SIDECAR_CONTROL_STDIN"};
  if (!first_launch) core_names.push_back("ENROLL_TOKEN");
  // A base key that names one of these variables in another spelling (Device_Key_Path where
  // case does not count) is dropped: beside the core's it could win in the child's environment.
  for (const auto& [name, value] : base) {
    const bool the_cores = std::ranges::any_of(core_names, [&](std::string_view core_name) {
      return platform::same_env_name(name_order, name, core_name);
    });
    if (!the_cores) env.emplace(name, value);
  }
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
