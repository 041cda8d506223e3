// Launch, log, environment and ids of a supervised worker, run against the test worker.

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "supervisor_fixture.hpp"

namespace nurv::testing {
namespace {

using LaunchTest = SupervisorTest;

// Accepts only a string of exactly 64 characters, each one of 0-9 or a-f. Any uppercase hex digit,
// any other character, or any other length returns false.
bool is_lower_hex_token(const std::string& token) {
  return token.size() == 64 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The state is checked once the worker has printed its port line, and again after kill. Running
// must carry a pid, port, stdin channel and token, with attempts 1 and restarts 0. Down must have
// cleared all four but kept the log file.
TEST_F(LaunchTest, FirstLaunchRunsAfterItsPortLineAndStopsOnKill) {
  auto supervisor = spawn(worker_config());
  ASSERT_TRUE(supervisor);
  EXPECT_TRUE(supervisor->id().starts_with("sidecar-"));
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
  {
    auto inner = supervisor->lock();
    EXPECT_TRUE(inner->pid.has_value());
    EXPECT_TRUE(inner->status_port.has_value());
    EXPECT_TRUE(inner->control_stdin.has_value());
    ASSERT_TRUE(inner->status_token.has_value());
    EXPECT_TRUE(is_lower_hex_token(*inner->status_token));
    EXPECT_EQ(inner->attempts, 1u);
    EXPECT_EQ(inner->restarts, 0u);
    EXPECT_FALSE(inner->last_error.has_value());
  }
  auto running = supervisor->control_status();
  EXPECT_EQ(running.id, supervisor->id());
  EXPECT_EQ(running.state, "RUNNING");
  EXPECT_EQ(running.attempts, 1u);
  EXPECT_TRUE(running.pid.has_value());
  ASSERT_TRUE(running.log_path.has_value());
  EXPECT_TRUE(std::filesystem::exists(*running.log_path));
  EXPECT_FALSE(supervisor->wait_for_pid_gone(0));

  // The state is read right after kill returns. So these checks rely on kill having already set
  // Down and cleared the process fields by then.
  supervisor->kill(5000);
  auto inner = supervisor->lock();
  EXPECT_EQ(inner->state, WorkerState::Down);
  // One expression for all four optionals: if any of them is still set, the check fails.
  EXPECT_FALSE(inner->pid || inner->status_port || inner->status_token || inner->control_stdin);
  // The log path outlives the stop and matches what control_status reported while the worker ran.
  EXPECT_EQ(inner->log_file, std::filesystem::path(*running.log_path));
  EXPECT_EQ(inner->attempts, 1u);
  EXPECT_FALSE(inner->last_error.has_value());  // a requested stop is no error
}

TEST_F(LaunchTest, LogStartsWithTheHeaderAndHoldsBothStreamsWithoutCarriageReturns) {
  // Both streams use CRLF. The stderr text ends without a newline, so the log must drop every '\r'
  // and still end that last line with '\n'.
  auto config = worker_config({{"TEST_WORKER_CRLF", "1"},
                               {"TEST_WORKER_STDOUT_TEXT", "out one\r\nout two\n"},
                               {"TEST_WORKER_STDERR_TEXT", "err one\r\nerr last without newline"}});
  auto supervisor = spawn(config);
  ASSERT_TRUE(supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
  // The lambda runs at once, so the guard from lock() is dropped before kill. The values are
  // copied out because kill clears pid and port.
  auto [pid, port, log] = [&] {
    auto inner = supervisor->lock();
    return std::tuple(*inner->pid, *inner->status_port, *inner->log_file);
  }();
  supervisor->kill(5000);

  // The readers finish once the worker's streams end; the last stderr line comes with them.
  ASSERT_TRUE(eventually([&] { return read_text(log).find("err last") != std::string::npos; }));
  // The log is read only after the last stderr line has arrived, so both readers have finished
  // writing.
  const std::string text = read_text(log);
  // The header names launch 1 and must be the very first bytes of the log.
  const std::string header =
      fmt::format("=== NURV sidecar launch 1 pid={} program={} ===\n", pid, NURV_TEST_WORKER);
  EXPECT_TRUE(text.starts_with(header)) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // Each line is only searched for, not placed in order, because stdout and stderr lines may
  // interleave in the log.
  for (auto line :
       {std::string("out one\n"), std::string("out two\n"), std::string("err one\n"),
        std::string("err last without newline\n"), fmt::format("TARNEK_STATUS_PORT={}\n", port)}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // For launch 1 the log sits in data_dir/logs, and its name starts with "sidecar-" and ends in
  // "-1.log".
  EXPECT_EQ(log.parent_path(), data_dir_ / "logs");
  EXPECT_TRUE(log.filename().string().starts_with("sidecar-"));
  EXPECT_TRUE(log.filename().string().ends_with("-1.log"));
}

TEST_F(LaunchTest, AnInvalidUtf8LineIsLoggedWithReplacementsAndTheReadingGoesOn) {
  auto supervisor = spawn(worker_config(
      {{"TEST_WORKER_STDOUT_TEXT", "seen first\n"}, {"TEST_WORKER_INVALID_UTF8", "1"}}));
  ASSERT_TRUE(supervisor);
  // log_file is read straight after spawn, before Running. The test therefore expects it to be set
  // as soon as spawn returns.
  auto log = *supervisor->lock()->log_file;
  // The port line follows the bad line and still makes the worker RUNNING.
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
  supervisor->kill(5000);
  EXPECT_EQ(supervisor->lock()->state, WorkerState::Down);
  const std::string text = read_text(log);
  // The bad line must sit between "seen first" and the port line with its invalid bytes replaced.
  // This shows that reading went on past it.
  EXPECT_NE(text.find("seen first\nbad \xEF\xBF\xBD\xEF\xBF\xBD bytes\nTARNEK_STATUS_PORT="),
            std::string::npos)
      << text;
}

TEST_F(LaunchTest, EnrollTokenOnlyOnTheFirstLaunchAndDeviceKeyPathAlwaysReplaced) {
  const auto env_file = root_ / "env.txt";
  // This variable is set in the test process itself. Every launch must inherit it next to the
  // configured variables.
  nurv::test::os::set_env("NURV_SUPERVISOR_TEST_INHERITED", "from the parent");
  auto supervisor = spawn(worker_config({{"TEST_WORKER_ENV_FILE", env_file.string()},
                                         {"ENROLL_TOKEN", "enrol-123"},
                                         {"RECOVERY_CODE", "seven words"},
                                         {"DEVICE_KEY_PATH", "/not/here.json"},
                                         {"BACKEND", "ollama"}}));
  ASSERT_TRUE(supervisor);
  // The monitor relaunches the crashed worker, so the wait below sees attempts reach 2.
  crash_worker(*supervisor);  // launch 2 by the monitor
  ASSERT_TRUE(wait_until(*supervisor, [](const Inner& inner) {
    return inner.attempts == 2 && inner.state == WorkerState::Running;
  }));
  supervisor->kill(5000);
  // After a kill, resume makes launch 3. The env file then holds three blocks.
  ASSERT_TRUE(supervisor->resume().has_value());  // launch 3 by resume
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
  const std::string token = *supervisor->lock()->status_token;
  // The variable is unset before any assertion, so an ASSERT that returns early cannot leave it
  // set for later tests.
  nurv::test::os::unset_env("NURV_SUPERVISOR_TEST_INHERITED");

  auto blocks = read_env_blocks(env_file);
  // read_env_blocks drops the empty map that follows the last end marker, leaving one block per
  // launch.
  ASSERT_EQ(blocks.size(), 3u);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const auto& env = blocks[i];
    // The enrolment token is passed on launch 1 only, never on the relaunch or the resume.
    EXPECT_EQ(env.contains("ENROLL_TOKEN"), i == 0);
    EXPECT_EQ(env.at("RECOVERY_CODE"), "seven words");
    EXPECT_EQ(env.at("BACKEND"), "ollama");
    // The configured "/not/here.json" is replaced on every launch by device-key.json inside
    // data_dir.
    EXPECT_EQ(env.at("DEVICE_KEY_PATH"), (data_dir_ / "device-key.json").string());
    EXPECT_EQ(env.at("SIDECAR_CONTROL_STDIN"), "1");
    EXPECT_TRUE(is_lower_hex_token(env.at("SIDECAR_STATUS_TOKEN")));
    EXPECT_EQ(env.at("NURV_SUPERVISOR_TEST_INHERITED"), "from the parent");
    EXPECT_TRUE(env.contains("PATH"));
  }
  EXPECT_EQ(blocks[0].at("ENROLL_TOKEN"), "enrol-123");
  // Launches 1 and 2 get different status tokens. Launch 3's token must match the one the
  // supervisor currently holds.
  EXPECT_NE(blocks[0].at("SIDECAR_STATUS_TOKEN"), blocks[1].at("SIDECAR_STATUS_TOKEN"));
  EXPECT_EQ(blocks[2].at("SIDECAR_STATUS_TOKEN"), token);
}

// The values of every variable whose name matches `name` when ASCII case is ignored, by name.
std::map<std::string, std::string> spellings_of(const std::map<std::string, std::string>& env,
                                                std::string_view name) {
  // Only ASCII a-z are raised, and `name` is compared as given, so callers pass it in uppercase.
  // The result is keyed by each original spelling. For example, with "Path" and "PATH" both
  // present, asking for "PATH" returns two entries.
  const auto upper = [](std::string text) {
    for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
  };
  std::map<std::string, std::string> found;
  for (const auto& [key, value] : env) {
    if (upper(key) == name) found.emplace(key, value);
  }
  return found;
}

// The config supplies lowercase or mixed-case spellings of names the core sets itself. Since
// Windows treats variable names without regard to case, only the core's spelling may survive
// there; elsewhere both are passed.
TEST_F(LaunchTest, ThePagesOtherSpellingsOfTheCoresNamesNeverWinOnWindows) {
  const auto env_file = root_ / "env.txt";
  auto supervisor = spawn(worker_config({{"TEST_WORKER_ENV_FILE", env_file.string()},
                                         {"device_key_path", "/not/here.json"},
                                         {"enroll_token", "enrol-123"},
                                         {"Sidecar_Status_Token", "the page's token"},
                                         {"sidecar_control_stdin", "0"}}));
  ASSERT_TRUE(supervisor);
  crash_worker(*supervisor);  // launch 2 by the monitor
  ASSERT_TRUE(wait_until(*supervisor, [](const Inner& inner) {
    return inner.attempts == 2 && inner.state == WorkerState::Running;
  }));
  // The token is read before kill, because kill clears it.
  const std::string token = *supervisor->lock()->status_token;
  supervisor->kill(5000);

  auto blocks = read_env_blocks(env_file);
  // Two blocks: the first launch and the monitor's relaunch after the crash.
  ASSERT_EQ(blocks.size(), 2u);
  const auto& later = blocks[1];
  using Spellings = std::map<std::string, std::string>;
  const std::string key_path = (data_dir_ / "device-key.json").string();
#ifdef _WIN32
  // One variable each, holding the core's value; no enrolment token after the first launch.
  EXPECT_EQ(spellings_of(later, "DEVICE_KEY_PATH"), (Spellings{{"DEVICE_KEY_PATH", key_path}}));
  EXPECT_EQ(spellings_of(later, "SIDECAR_STATUS_TOKEN"),
            (Spellings{{"SIDECAR_STATUS_TOKEN", token}}));
  EXPECT_EQ(spellings_of(later, "SIDECAR_CONTROL_STDIN"),
            (Spellings{{"SIDECAR_CONTROL_STDIN", "1"}}));
  EXPECT_EQ(spellings_of(later, "ENROLL_TOKEN"), Spellings{});
  // On the first launch the enrolment token passes through under the config's own lowercase
  // spelling. DEVICE_KEY_PATH, by contrast, is replaced.
  EXPECT_EQ(spellings_of(blocks[0], "ENROLL_TOKEN"), (Spellings{{"enroll_token", "enrol-123"}}));
  EXPECT_EQ(spellings_of(blocks[0], "DEVICE_KEY_PATH"), (Spellings{{"DEVICE_KEY_PATH", key_path}}));
#else
  // Other variables here: they pass beside the core's own.
  EXPECT_EQ(spellings_of(later, "DEVICE_KEY_PATH"),
            (Spellings{{"DEVICE_KEY_PATH", key_path}, {"device_key_path", "/not/here.json"}}));
  // On this platform the config's differently cased variables pass next to the core's, and the
  // enrolment token stays on later launches.
  EXPECT_EQ(
      spellings_of(later, "SIDECAR_STATUS_TOKEN"),
      (Spellings{{"SIDECAR_STATUS_TOKEN", token}, {"Sidecar_Status_Token", "the page's token"}}));
  EXPECT_EQ(spellings_of(later, "ENROLL_TOKEN"), (Spellings{{"enroll_token", "enrol-123"}}));
#endif
}

TEST_F(LaunchTest, IdsAreUsedByFailedFirstLaunchesButNotByRefusals) {
  auto first = spawn(worker_config());
  ASSERT_TRUE(first);
  // The numeric suffix after "sidecar-" is the counter that the later ids are measured against.
  const auto number = std::stoull(first->id().substr(std::string("sidecar-").size()));

  policy::Policy disabled;  // the default policy is disabled
  auto refused_config = worker_config();
  refused_config.policy = disabled;
  // A policy refusal happens before any launch and must not use up an id.
  auto refused = Supervisor::spawn(refused_config);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, SpawnErrorKind::PolicyDisabled);
  EXPECT_EQ(refused.error().message, "contribution is disabled in policy.json");

  auto bad_folder_config = worker_config();
  std::ofstream(root_ / "a-file") << "x";
  bad_folder_config.data_dir = root_ / "a-file" / "data";
  // The data dir lies below a regular file, so it cannot be created. This is another refusal that
  // uses no id.
  auto bad_folder = Supervisor::spawn(bad_folder_config);
  ASSERT_FALSE(bad_folder.has_value());
  EXPECT_EQ(bad_folder.error().kind, SpawnErrorKind::DataDir);
  EXPECT_TRUE(bad_folder.error().message.starts_with("cannot create data dir: "));

  // A log's name carries its launch and the millisecond: a first launch within the first one's
  // millisecond would write to the same file.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Counted after the first launch's log exists, so the +1 below is the failed launch's log alone.
  const std::size_t logs_before = entries_in(data_dir_ / "logs");
  auto missing_config = worker_config();
  missing_config.program = root_ / "no-such-worker";
  // A missing program gets past the checks and uses up an id even though it fails.
  auto missing = Supervisor::spawn(missing_config);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, SpawnErrorKind::SpawnFailed);
  EXPECT_TRUE(missing.error().message.starts_with("cannot start sidecar: "))
      << missing.error().message;
  // The failed launch leaves its empty log behind.
  EXPECT_EQ(entries_in(data_dir_ / "logs"), logs_before + 1);

  auto second = spawn(worker_config());
  ASSERT_TRUE(second);
  // Only the failed launch used an id between the two. If first is sidecar-7, the missing program
  // took 8 and second is sidecar-9.
  EXPECT_EQ(second->id(), fmt::format("sidecar-{}", number + 2));
}

TEST_F(LaunchTest, APortLineWithNoProcessRecordedSetsThePortButLeavesTheState) {
  // The worker exits at once; a process it leaves behind still holds its output and announces a
  // port when the test says so, after the supervisor has given up.
  const auto go = root_ / "go";
  auto config = worker_config({{"TEST_WORKER_ORPHAN_PORT_FILE", go.string()}});
  // With no restarts allowed, the worker's first exit goes straight to Error with the "after 0
  // restarts; giving up" message.
  config.max_restarts = 0;
  auto supervisor = spawn(config);
  ASSERT_TRUE(supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Error));
  // Creating this file makes the leftover process print its port line.
  std::ofstream(go) << "";
  ASSERT_TRUE(
      wait_until(*supervisor, [](const Inner& inner) { return inner.status_port == 4242; }));
  auto inner = supervisor->lock();
  EXPECT_EQ(inner->state, WorkerState::Error);
  EXPECT_FALSE(inner->pid.has_value());
  EXPECT_EQ(inner->last_error, "sidecar exited (code 0) after 0 restarts; giving up");
}

TEST_F(LaunchTest, APortLineLeftOverFromAnEarlierLaunchLeavesTheCurrentPort) {
  // Launch 1 exits at once, leaving behind a process that holds its output; launch 2 runs as
  // usual. The leftover announces a port once launch 2 has announced its own.
  const auto go = root_ / "go";
  const auto ticket = root_ / "ticket";
  std::ofstream(ticket) << "";
  auto config = worker_config({{"TEST_WORKER_ORPHAN_PORT_FILE", go.string()},
                               {"TEST_WORKER_ORPHAN_TICKET", ticket.string()}});
  // A short backoff makes the relaunch follow quickly after launch 1 exits.
  config.backoff_base_ms = 10;
  auto supervisor = spawn(config);
  ASSERT_TRUE(supervisor);
  std::optional<std::uint16_t> second_port;
  // The port is copied inside the predicate while the lock is held, at the moment launch 2 is
  // Running.
  const bool second_runs = wait_until(*supervisor, [&](const Inner& inner) {
    if (inner.attempts != 2 || inner.state != WorkerState::Running) return false;
    second_port = inner.status_port;
    return true;
  });
  std::ofstream(go) << "";  // also on a failure, so that the leftover ends
  ASSERT_TRUE(second_runs) << "launch 2 did not announce its port";
  ASSERT_TRUE(second_port);
  // Port 4242 belongs to the leftover; if launch 2 had it too, the final check could not tell the
  // two apart.
  ASSERT_NE(*second_port, 4242);
  // The leftover writes its last line after its port line, into launch 1's log; the reader has
  // dealt with the port line once it logs the next.
  std::filesystem::path first_log;  // its name is the launch's time, then "-1.log"
  // Launch 1's log is found by its suffix, because the time part of its name is not known to the
  // test.
  for (const auto& entry : std::filesystem::directory_iterator(data_dir_ / "logs")) {
    if (entry.path().filename().string().ends_with("-1.log")) first_log = entry.path();
  }
  ASSERT_FALSE(first_log.empty()) << "launch 1 left no log";
  // "orphan done" follows the leftover's port line, so once it is logged the reader has already
  // handled that port line.
  ASSERT_TRUE(eventually([&] {
    return read_text(first_log).find("\norphan done\n") != std::string::npos;
  })) << "the leftover's lines did not reach launch 1's log";
  auto inner = supervisor->lock();
  // The leftover's line did not replace launch 2's port, and it counted no new attempt.
  EXPECT_EQ(inner->status_port, second_port);
  EXPECT_EQ(inner->attempts, 2u);
  EXPECT_EQ(inner->state, WorkerState::Running);
}

TEST_F(LaunchTest, WaitForPidGoneIsTrueWithoutAProcess) {
  auto supervisor = spawn(worker_config());
  ASSERT_TRUE(supervisor);
  supervisor->kill(5000);
  // With no process recorded, even a zero wait returns true.
  EXPECT_TRUE(supervisor->wait_for_pid_gone(0));
  auto status = supervisor->control_status();
  EXPECT_EQ(status.state, "DOWN");
  EXPECT_FALSE(status.pid.has_value());
  EXPECT_FALSE(status.last_error.has_value());
}

}  // namespace
}  // namespace nurv::testing
