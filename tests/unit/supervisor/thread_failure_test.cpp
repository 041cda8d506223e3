// A thread that cannot be created: the worker it was for is stopped again, so no worker ever
// runs without its monitor and readers.

#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "supervisor/threads.hpp"
#include "supervisor_fixture.hpp"

namespace nurv::testing {
namespace {

class ThreadFailureTest : public SupervisorTest {
 protected:
  // Makes the n-th thread creation from now on fail (0: the next one).
  static void fail_thread(int n) {
    set_thread_start_hook(
        [count = std::make_shared<std::atomic<int>>(0), n] { return (*count)++ == n; });
  }
  void TearDown() override {
    set_thread_start_hook({});
    SupervisorTest::TearDown();
  }
};

const std::string kUnavailable =
    platform::system_error_from(std::make_error_code(std::errc::resource_unavailable_try_again))
        .text;

// The threads a start creates, in order: output reader, error reader, monitor.
constexpr int kThreadsOfAStart[] = {0, 1, 2};

TEST_F(ThreadFailureTest, ASpawnWhoseThreadCannotStartStopsItsWorkerAndFails) {
  for (const int n : kThreadsOfAStart) {
    SCOPED_TRACE(n);
    fail_thread(n);
    auto spawned = Supervisor::spawn(worker_config());
    set_thread_start_hook({});
    ASSERT_FALSE(spawned);
    EXPECT_EQ(spawned.error().kind, SpawnErrorKind::SpawnFailed);
    EXPECT_EQ(spawned.error().message, "cannot start sidecar: " + kUnavailable);
    EXPECT_TRUE(eventually([] { return child_process_count() == 0; }));
  }
}

TEST_F(ThreadFailureTest, AResumeWhoseThreadCannotStartStopsItsWorkerAndIsAnError) {
  auto supervisor = spawn(worker_config());
  ASSERT_TRUE(supervisor);
  for (const int n : kThreadsOfAStart) {
    SCOPED_TRACE(n);
    supervisor->kill(5000);
    fail_thread(n);
    auto resumed = supervisor->resume();
    set_thread_start_hook({});
    ASSERT_FALSE(resumed);
    EXPECT_EQ(resumed.error().message, "cannot start sidecar: " + kUnavailable);
    {
      auto inner = supervisor->lock();
      EXPECT_EQ(inner->state, WorkerState::Error);
      EXPECT_EQ(inner->last_error, resumed.error().message);
      EXPECT_FALSE(inner->pid.has_value());
      EXPECT_FALSE(inner->monitor_running);
    }
    EXPECT_TRUE(eventually([] { return child_process_count() == 0; }));
  }
  // Once threads can be made again, so can a resume.
  ASSERT_TRUE(supervisor->resume().has_value());
  EXPECT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
}

TEST_F(ThreadFailureTest, ARelaunchWhoseReaderCannotStartStopsThatWorkerAndTriesAgain) {
  auto config = worker_config();
  config.backoff_base_ms = 20;
  for (const int n : {0, 1}) {
    SCOPED_TRACE(n);
    auto supervisor = spawn(config);
    ASSERT_TRUE(supervisor);
    ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
    fail_thread(n);
    crash_worker(*supervisor);
    // The failed relaunch counts as a restart; the next one runs.
    ASSERT_TRUE(wait_until(*supervisor, [](const Inner& inner) {
      return inner.attempts == 2 && inner.state == WorkerState::Running;
    })) << last_error(*supervisor).value_or("no error");
    set_thread_start_hook({});
    EXPECT_EQ(last_error(*supervisor),
              fmt::format("sidecar failed to start: {}; restart 2/5 in 40 ms", kUnavailable));
    EXPECT_TRUE(eventually([] { return child_process_count() == 1; }));
    supervisor->kill(5000);
  }
}

}  // namespace
}  // namespace nurv::testing
