// Crashes, restarts with back-off, the reset after a long run, and giving up.

#include <cerrno>
#include <fstream>

#include <fmt/format.h>

#include "platform/system_error.hpp"

#include "supervisor_fixture.hpp"

namespace nurv::testing {
namespace {

using RestartTest = SupervisorTest;

// Polls the supervisor's shared state until last_error equals text exactly, so a message with any
// other count or delay keeps it waiting; the result is whatever wait_until reports.
bool wait_for_error_text(Supervisor& supervisor, const std::string& text) {
  return wait_until(supervisor, [&](const Inner& inner) { return inner.last_error == text; });
}

TEST_F(RestartTest, SixCrashesRestartWithDoublingDelaysThenGiveUp) {
  auto supervisor = spawn(worker_config());  // base 250, ceiling 8000, limit 5
  ASSERT_TRUE(supervisor);
  // Each delay doubles the one before, starting at the base: restart n waits 250 × 2^(n−1) ms, so
  // the fifth is 4000 ms and still under the ceiling.
  const std::uint64_t delays[] = {250, 500, 1000, 2000, 4000};
  for (std::uint32_t restart = 1; restart <= 5; ++restart) {
    crash_worker(*supervisor);
    ASSERT_TRUE(wait_for_error_text(
        *supervisor, fmt::format("sidecar exited (code {}); restart {}/5 in {} ms", kKilled,
                                 restart, delays[restart - 1])))
        << last_error(*supervisor).value_or("no error");
    EXPECT_EQ(supervisor->lock()->restarts, restart);
    // The relaunch keeps the text and the count until the next exit.
    ASSERT_TRUE(wait_until(*supervisor, [&](const Inner& inner) {
      return inner.attempts == restart + 1 && inner.state == WorkerState::Running;
    }));
  }
  // The sixth crash is past the limit of five, so the supervisor stops relaunching and moves to
  // Error.
  crash_worker(*supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Error));
  auto inner = supervisor->lock();
  EXPECT_EQ(inner->last_error, "sidecar exited (code " + kKilled + ") after 5 restarts; giving up");
  EXPECT_EQ(inner->restarts, 5u);
  EXPECT_EQ(inner->attempts, 6u);
  EXPECT_FALSE(inner->pid.has_value());
}

TEST_F(RestartTest, ARunAsLongAsTheResetTimeRestartsAsTheFirst) {
  Timing timing;
  // Runs of 1500 ms or more should count as long enough to reset the restart count.
  timing.reset_after = std::chrono::milliseconds(1500);
  auto supervisor = spawn(worker_config(), timing);
  ASSERT_TRUE(supervisor);
  crash_worker(*supervisor);
  ASSERT_TRUE(wait_for_error_text(*supervisor,
                                  "sidecar exited (code " + kKilled + "); restart 1/5 in 250 ms"));
  ASSERT_TRUE(wait_until(*supervisor, [](const Inner& inner) {
    return inner.attempts == 2 && inner.state == WorkerState::Running;
  }));
  // Together with the time the relaunched worker has already run, 1700 ms is past the 1500 ms
  // reset time.
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));  // a long run
  crash_worker(*supervisor);
  // A third launch means the second crash was handled. Its message again reads restart 1/5 and
  // restarts is 1, which shows the count was reset before this crash was counted.
  ASSERT_TRUE(wait_until(*supervisor, [](const Inner& inner) { return inner.attempts == 3; }));
  EXPECT_EQ(last_error(*supervisor),
            "sidecar exited (code " + kKilled + "); restart 1/5 in 250 ms");
  EXPECT_EQ(supervisor->lock()->restarts, 1u);
}

TEST_F(RestartTest, ACrashLoopAfterALongFirstRunStillGivesUp) {
  // The first launch runs past the reset time; every later one crashes at once. Each run is
  // measured from its own launch, so only the first crash resets the count.
  const auto crash_switch = root_ / "crash";
  Timing timing;
  timing.reset_after = std::chrono::milliseconds(3000);
  auto config = worker_config({{"TEST_WORKER_CRASH_AFTER_MS", "0"},
                               {"TEST_WORKER_CRASH_WHILE_FILE", crash_switch.string()}});
  config.max_restarts = 2;
  config.backoff_base_ms = 10;
  auto supervisor = spawn(config, timing);
  ASSERT_TRUE(supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
  // 3200 ms passes the 3000 ms reset time, so only the first crash below resets the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));  // a long first run
  // From here on the switch file exists, which with a crash delay of 0 makes each relaunch exit at
  // once.
  std::ofstream(crash_switch) << "";
  crash_worker(*supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Error))
      << "still relaunching after " << supervisor->lock()->attempts << " launches";
  auto inner = supervisor->lock();
  EXPECT_EQ(inner->last_error, "sidecar exited (code 1) after 2 restarts; giving up");
  // This is one launch plus two restarts. Had each run been measured from the first launch, every
  // quick crash would look long and the loop would never end.
  EXPECT_EQ(inner->attempts, 3u);
}

TEST_F(RestartTest, ExitsWithoutAStopRequestAreCrashesWhateverTheCode) {
  struct Case {
    const char* code;
    std::uint32_t max_restarts;
    std::string final_text;
  } cases[] = {
      {"0", 0, "sidecar exited (code 0) after 0 restarts; giving up"},
      {"0", 1, "sidecar exited (code 0) after 1 restarts; giving up"},
      {"7", 2, "sidecar exited (code 7) after 2 restarts; giving up"},
  };
  // An exit code of 0 is no exception: without a stop request it is counted and restarted like
  // code 7.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.final_text);
    auto config =
        worker_config({{"TEST_WORKER_CRASH_AFTER_MS", "0"}, {"TEST_WORKER_CRASH_CODE", c.code}});
    config.max_restarts = c.max_restarts;
    config.backoff_base_ms = 10;
    auto supervisor = spawn(config);
    ASSERT_TRUE(supervisor);
    ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Error));
    auto inner = supervisor->lock();
    EXPECT_EQ(inner->last_error, c.final_text);
    // attempts equals max_restarts + 1 because each relaunch starts and exits again; with
    // max_restarts 0, the first exit already gives up.
    EXPECT_EQ(inner->attempts, c.max_restarts + 1);
  }
}

TEST_F(RestartTest, ASignalledWorkerReportsCode128PlusTheSignal) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no signals: a process ends with an exit code only";
#endif
  auto config =
      worker_config({{"TEST_WORKER_CRASH_AFTER_MS", "0"}, {"TEST_WORKER_CRASH_SIGNAL", "15"}});
  config.max_restarts = 0;
  auto supervisor = spawn(config);
  ASSERT_TRUE(supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Error));
  // 143 is 128 + 15, the code reported for a worker ended by signal 15.
  EXPECT_EQ(last_error(*supervisor), "sidecar exited (code 143) after 0 restarts; giving up");
}

TEST_F(RestartTest, ARestartDelayTooLongForTheClockIsWaitedOut) {
  auto config = worker_config();
  // With both at UINT64_MAX, the first delay is UINT64_MAX ms, a span no clock deadline can hold;
  // the message still shows the full value.
  config.backoff_base_ms = UINT64_MAX;
  config.backoff_max_ms = UINT64_MAX;
  auto supervisor = spawn(config);
  ASSERT_TRUE(supervisor);
  crash_worker(*supervisor);
  ASSERT_TRUE(wait_for_error_text(
      *supervisor,
      fmt::format("sidecar exited (code {}); restart 1/5 in {} ms", kKilled, UINT64_MAX)));
  // No relaunch follows at once; a stop ends the wait.
  EXPECT_FALSE(wait_until(
      *supervisor, [](const Inner& inner) { return inner.attempts > 1; },
      std::chrono::milliseconds(500)));
  // kill during the delay returns with state Down, and the monitor then leaves its wait without
  // relaunching, so attempts stays at the one first launch.
  supervisor->kill(1000);
  EXPECT_EQ(supervisor->lock()->state, WorkerState::Down);
  EXPECT_TRUE(wait_until(*supervisor, [](const Inner& inner) { return !inner.monitor_running; }));
  EXPECT_EQ(supervisor->lock()->attempts, 1u);
}

TEST_F(RestartTest, FailedRelaunchesCountAsRestarts) {
  // A copy of the worker that disappears after the first launch.
  const auto program = root_ / "worker-copy";
  std::filesystem::copy_file(NURV_TEST_WORKER, program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  auto config = worker_config();
  config.program = program;
  config.max_restarts = 2;
  config.backoff_base_ms = 20;
  auto supervisor = spawn(config);
  ASSERT_TRUE(supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
  // Windows refuses to delete a running program but lets it be renamed.
  std::filesystem::rename(program, root_ / "worker-gone");
  // This crash makes the supervisor relaunch a path that no longer exists, so each restart fails
  // to start.
  crash_worker(*supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Error));
  auto inner = supervisor->lock();
  ASSERT_TRUE(inner->last_error.has_value());
  EXPECT_TRUE(inner->last_error->starts_with("sidecar failed to start after 2 restarts: "))
      << *inner->last_error;
#ifdef _WIN32
  const int not_found = ERROR_FILE_NOT_FOUND;
#else
  const int not_found = ENOENT;
#endif
  // The failure text must end with the platform's message for its not-found code, built here with
  // system_error_from_os.
  EXPECT_TRUE(inner->last_error->ends_with(platform::system_error_from_os(not_found).text))
      << *inner->last_error;
  EXPECT_EQ(inner->restarts, 2u);
  // Failed relaunches raise restarts to the limit of 2 but leave attempts alone, since attempts
  // counts only launches that started.
  EXPECT_EQ(inner->attempts, 1u);  // no launch succeeded after the first
}

}  // namespace
}  // namespace nurv::testing
