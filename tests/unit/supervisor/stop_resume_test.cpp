// Pause, kill and resume: the control line, forced termination, restart delays and the gate.

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "supervisor_fixture.hpp"

namespace nurv::testing {
namespace {

using StopResumeTest = SupervisorTest;

struct StopCase {
  const char* name;
  void (Supervisor::*stop)(std::uint64_t);
  WorkerState final_state;
};
const StopCase kStops[] = {{"pause", &Supervisor::pause, WorkerState::Paused},
                           {"kill", &Supervisor::kill, WorkerState::Down}};

TEST_F(StopResumeTest, AWorkerLeavesOnTheControlLine) {
  for (const auto& c : kStops) {
    SCOPED_TRACE(c.name);
    const auto received = root_ / (std::string("control-") + c.name);
    auto supervisor = spawn(worker_config({{"TEST_WORKER_CONTROL_FILE", received.string()}}));
    ASSERT_TRUE(supervisor);
    ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
    (supervisor.get()->*c.stop)(30'000);
    auto inner = supervisor->lock();
    EXPECT_EQ(inner->state, c.final_state);
    EXPECT_FALSE(inner->pid.has_value());
    EXPECT_EQ(inner->restarts, 0u);
    EXPECT_FALSE(inner->last_error.has_value());
    // The worker wrote what it read before it exited.
    EXPECT_EQ(read_text(received), "shutdown\n");
  }
}

// The worker takes a second and a half of its grace after the control line: it is waited for
// and leaves by itself, having written its last file, which a terminated worker never does.
TEST_F(StopResumeTest, AWorkerThatNeedsPartOfTheGraceLeavesByItself) {
  for (const auto& c : kStops) {
    SCOPED_TRACE(c.name);
    const auto left = root_ / (std::string("left-") + c.name);
    auto supervisor = spawn(worker_config(
        {{"TEST_WORKER_SHUTDOWN_DELAY_MS", "1500"}, {"TEST_WORKER_EXIT_FILE", left.string()}}));
    ASSERT_TRUE(supervisor);
    ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
    (supervisor.get()->*c.stop)(60'000);
    auto inner = supervisor->lock();
    EXPECT_EQ(inner->state, c.final_state);
    EXPECT_FALSE(inner->pid.has_value());
    // Written before the worker's exit, which came before the stop returned.
    EXPECT_EQ(read_text(left), "left by itself\n");
  }
}

TEST_F(StopResumeTest, AWorkerIgnoringTheControlLineIsTerminatedAfterTheGrace) {
  for (const auto& c : kStops) {
    SCOPED_TRACE(c.name);
    auto supervisor = spawn(worker_config({{"TEST_WORKER_IGNORE_CONTROL", "1"}}));
    ASSERT_TRUE(supervisor);
    ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
    (supervisor.get()->*c.stop)(200);
    // Normally final on return; on a loaded machine the monitor may set it a little later.
    ASSERT_TRUE(wait_for_state(*supervisor, c.final_state));
    auto inner = supervisor->lock();
    EXPECT_FALSE(inner->pid.has_value());
    EXPECT_EQ(inner->attempts, 1u);
    EXPECT_FALSE(inner->last_error.has_value());
  }
}

TEST_F(StopResumeTest, AGracePeriodTooLongForTheClockStillWaitsForTheWorker) {
  for (const std::uint64_t grace : {std::uint64_t{9'300'000'000'000}, UINT64_MAX}) {
    for (const auto& c : kStops) {
      SCOPED_TRACE(fmt::format("{} {}", c.name, grace));
      auto supervisor = spawn(worker_config({{"TEST_WORKER_SHUTDOWN_DELAY_MS", "300"},
                                             {"TEST_WORKER_EXIT_TEXT", "left by itself\n"}}));
      ASSERT_TRUE(supervisor);
      ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
      const auto log = *supervisor->lock()->log_file;
      (supervisor.get()->*c.stop)(grace);
      EXPECT_EQ(supervisor->lock()->state, c.final_state);
      // The worker was not terminated: it wrote its last words after the delay.
      EXPECT_TRUE(
          eventually([&] { return read_text(log).find("left by itself\n") != std::string::npos; }));
    }
  }
}

TEST_F(StopResumeTest, AStopDuringARestartDelayIsFinalAtOnceAndNothingRelaunches) {
  for (const auto& c : kStops) {
    SCOPED_TRACE(c.name);
    auto config = worker_config();
    config.backoff_base_ms = 600;
    auto supervisor = spawn(config);
    ASSERT_TRUE(supervisor);
    crash_worker(*supervisor);
    ASSERT_TRUE(wait_until(*supervisor, [](const Inner& inner) {
      return inner.last_error == "sidecar exited (code " + kKilled + "); restart 1/5 in 600 ms";
    }));
    (supervisor.get()->*c.stop)(5000);
    EXPECT_EQ(supervisor->lock()->state, c.final_state);
    ASSERT_TRUE(wait_until(*supervisor, [](const Inner& inner) { return !inner.monitor_running; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(900));  // past the delay's deadline
    auto inner = supervisor->lock();
    EXPECT_EQ(inner->state, c.final_state);
    EXPECT_EQ(inner->attempts, 1u);
    EXPECT_FALSE(inner->pid.has_value());
  }
}

TEST_F(StopResumeTest, StopsWithoutAProcessMoveBetweenFinalStates) {
  auto config = worker_config({{"TEST_WORKER_CRASH_AFTER_MS", "0"}});
  config.max_restarts = 0;
  auto supervisor = spawn(config);
  ASSERT_TRUE(supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Error));
  supervisor->pause(5000);
  EXPECT_EQ(supervisor->lock()->state, WorkerState::Paused);
  supervisor->kill(5000);
  EXPECT_EQ(supervisor->lock()->state, WorkerState::Down);
  supervisor->pause(5000);
  EXPECT_EQ(supervisor->lock()->state, WorkerState::Paused);
  EXPECT_EQ(supervisor->lock()->stop, StopRequest::Pause);
}

TEST_F(StopResumeTest, ResumeOfARunningWorkerOnlyClearsTheStopRequest) {
  // The worker ignores the control line and outlives the stop.
  Timing timing;
  timing.after_terminate = std::chrono::milliseconds(0);
  auto supervisor = spawn(worker_config({{"TEST_WORKER_IGNORE_CONTROL", "1"}}), timing);
  ASSERT_TRUE(supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
  const auto pid = *supervisor->lock()->pid;
  supervisor->lock()->stop = StopRequest::Pause;
  ASSERT_TRUE(supervisor->resume().has_value());
  auto inner = supervisor->lock();
  EXPECT_EQ(inner->stop, StopRequest::None);
  EXPECT_EQ(inner->pid, pid);
  EXPECT_EQ(inner->attempts, 1u);
  EXPECT_EQ(inner->state, WorkerState::Running);
}

TEST_F(StopResumeTest, ResumeAfterAKillRelaunchesAsTheNextLaunch) {
  // The first launches crash at once; the relaunch neither crashes nor reports its port, so
  // the state read below is the one resume() left.
  const auto crash_switch = root_ / "crash";
  std::ofstream(crash_switch).put('1');
  auto config = worker_config({{"TEST_WORKER_CRASH_AFTER_MS", "0"},
                               {"TEST_WORKER_CRASH_WHILE_FILE", crash_switch.string()},
                               {"TEST_WORKER_NO_PORT", "1"}});
  config.max_restarts = 1;
  config.backoff_base_ms = 10;
  auto supervisor = spawn(config);
  ASSERT_TRUE(supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Error));
  supervisor->kill(5000);
  std::filesystem::remove(crash_switch);
  ASSERT_TRUE(supervisor->resume().has_value());
  auto inner = supervisor->lock();
  EXPECT_EQ(inner->attempts, 3u);
  EXPECT_EQ(inner->restarts, 0u);
  EXPECT_FALSE(inner->last_error.has_value());
  EXPECT_EQ(inner->stop, StopRequest::None);
  EXPECT_EQ(inner->state, WorkerState::Starting);
  EXPECT_TRUE(inner->pid.has_value());
  EXPECT_TRUE(inner->monitor_running);
}

TEST_F(StopResumeTest, ResumeRefusedByTheGateKeepsTheStateAndRecordsTheRefusal) {
  struct Case {
    policy::Policy policy;
    std::optional<IdleOverride> idle;
    SpawnErrorKind kind;
    std::string message;
  } cases[] = {
      {policy::Policy{}, std::nullopt, SpawnErrorKind::PolicyDisabled,
       "contribution is disabled in policy.json"},
      {[] {
         policy::Policy p;
         p.enabled = true;
         p.idle_only_minutes = 5;
         return p;
       }(),
       IdleOverride{IdleUnknown{}}, SpawnErrorKind::NotIdle,
       "cannot determine machine idle time; policy requires 5 min idle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Config config = worker_config();
    config.policy = c.policy;
    config.idle_override = c.idle;
    // Built directly: the same gate would have refused the spawn itself.
    auto supervisor = std::make_shared<Supervisor>(config, "sidecar-test", Timing{});
    supervisor->lock()->state = WorkerState::Paused;
    supervisor->lock()->stop = StopRequest::Pause;
    auto resumed = supervisor->resume();
    ASSERT_FALSE(resumed.has_value());
    EXPECT_EQ(resumed.error().kind, c.kind);
    EXPECT_EQ(resumed.error().message, c.message);
    auto inner = supervisor->lock();
    EXPECT_EQ(inner->state, WorkerState::Paused);
    EXPECT_EQ(inner->stop, StopRequest::Pause);
    EXPECT_EQ(inner->last_error, c.message);
    EXPECT_FALSE(inner->pid.has_value());
  }
}

TEST_F(StopResumeTest, AFailedLaunchByResumeIsAnError) {
  const auto program = root_ / "worker-copy";
  std::filesystem::copy_file(NURV_TEST_WORKER, program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  auto config = worker_config();
  config.program = program;
  auto supervisor = spawn(config);
  ASSERT_TRUE(supervisor);
  supervisor->pause(5000);
  std::filesystem::remove(program);
  auto resumed = supervisor->resume();
  ASSERT_FALSE(resumed.has_value());
  EXPECT_EQ(resumed.error().kind, SpawnErrorKind::SpawnFailed);
  EXPECT_TRUE(resumed.error().message.starts_with("cannot start sidecar: "));
  auto inner = supervisor->lock();
  EXPECT_EQ(inner->state, WorkerState::Error);
  EXPECT_EQ(inner->last_error, resumed.error().message);
  EXPECT_EQ(inner->restarts, 0u);
  EXPECT_FALSE(inner->monitor_running);
}

// Resume while the monitor waits out a restart delay launches at once; the waiting monitor
// stands down, so there is never a second worker or a second monitor.
TEST_F(StopResumeTest, ResumeDuringARestartDelayLaunchesOnceAndTheWaitingMonitorStandsDown) {
  for (bool paused_first : {false, true}) {
    SCOPED_TRACE(paused_first ? "paused during the delay, then resumed"
                              : "resumed during the delay");
    auto config = worker_config();
    // A delay long enough that a loaded machine still pauses and resumes inside it.
    config.backoff_base_ms = 3000;
    auto supervisor = spawn(config);
    ASSERT_TRUE(supervisor);
    crash_worker(*supervisor);
    ASSERT_TRUE(wait_until(*supervisor, [](const Inner& inner) {
      return inner.last_error == "sidecar exited (code " + kKilled + "); restart 1/5 in 3000 ms";
    }));
    const int children_before = child_process_count();
    if (paused_first) supervisor->pause(5000);
    ASSERT_TRUE(supervisor->resume().has_value());
    {
      auto inner = supervisor->lock();
      EXPECT_EQ(inner->attempts, 2u);  // launched at once, not after the delay
      EXPECT_TRUE(inner->pid.has_value());
      EXPECT_EQ(inner->restarts, 0u);
      EXPECT_FALSE(inner->last_error.has_value());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // past the old deadline
    ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
    EXPECT_EQ(supervisor->lock()->attempts, 2u);
    EXPECT_EQ(child_process_count(), children_before + 1);

    // The one monitor left still follows the worker: a crash is restarted once.
    crash_worker(*supervisor);
    ASSERT_TRUE(wait_until(*supervisor, [](const Inner& inner) {
      return inner.attempts == 3 && inner.state == WorkerState::Running;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(supervisor->lock()->attempts, 3u);
    supervisor->kill(5000);
    EXPECT_EQ(supervisor->lock()->state, WorkerState::Down);
  }
}

}  // namespace
}  // namespace nurv::testing
