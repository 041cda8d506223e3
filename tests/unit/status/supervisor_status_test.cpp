// The status view a supervisor answers in each of its states.
#include <gtest/gtest.h>

#include <string>

#include "http/loopback_server.hpp"
#include "status/status.hpp"
#include "supervisor/supervisor.hpp"
#include "supervisor/supervisor_fixture.hpp"

namespace nurv::testing {
namespace {

using testing_support::AfterReply;
using testing_support::LoopbackServer;

// Gives the status tests their own name while using SupervisorTest's spawn, worker_config and
// wait_for_state.
class SupervisorStatus : public SupervisorTest {};

// Each lock() call takes the guard only for its own statement. While the worker answers, status()
// shows the worker's state and model and hides last_error. control_status() keeps the supervisor's
// RUNNING state and the stored error.
TEST_F(SupervisorStatus, RunningWorkerAnswersWithItsOwnStateAndHidesTheLastError) {
  auto supervisor = spawn(worker_config());
  ASSERT_TRUE(supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
  supervisor->lock()->last_error = "sidecar exited (code 1); restart 1/5 in 250 ms";
  supervisor->lock()->restarts = 1;

  const StatusView view = supervisor->status();
  EXPECT_EQ(view.state, "IDLE");
  EXPECT_EQ(view.model, "qrb5");
  EXPECT_FALSE(view.job_id);
  EXPECT_FALSE(view.last_error);
  EXPECT_EQ(view.restarts, 1u);
  ASSERT_TRUE(view.wallet);
  EXPECT_EQ(view.wallet->currency, "NURV");

  const ControlStatus control = supervisor->control_status();
  EXPECT_EQ(control.state, "RUNNING");
  EXPECT_EQ(control.last_error, "sidecar exited (code 1); restart 1/5 in 250 ms");
}

// A worker that answers HTTP 500 is shown as STARTING. The stored "hidden" error is replaced by
// one naming the status endpoint.
TEST_F(SupervisorStatus, FailedRequestShowsStarting) {
  auto supervisor =
      spawn(worker_config({{"TEST_WORKER_STATUS_CODE", "500"}, {"TEST_WORKER_STATUS_BODY", "{}"}}));
  ASSERT_TRUE(supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
  supervisor->lock()->last_error = "hidden";
  EXPECT_EQ(supervisor->status(),
            StatusView::lifecycle(
                "STARTING", 0, "status endpoint unavailable: status endpoint answered HTTP 500"));
}

// The reader's fault, with its line and column, is nested inside both prefixes.
TEST_F(SupervisorStatus, InvalidReplyNamesTheReaderFault) {
  auto supervisor = spawn(worker_config(
      {{"TEST_WORKER_STATUS_BODY", R"({"state":"IDLE","jobsCompleted":1,"tokensProduced":2})"}}));
  ASSERT_TRUE(supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
  const StatusView view = supervisor->status();
  EXPECT_EQ(view.state, "STARTING");
  EXPECT_EQ(view.last_error,
            "status endpoint unavailable: status JSON is invalid: missing field `uptimeMs` at "
            "line 1 column 53");
}

// The server is given an empty body and AfterReply::Hold, and the supervisor is pointed at it. The
// view keeps restarts at 2 but shows all counters as zero. The braces release the guard before
// status() runs.
TEST_F(SupervisorStatus, WorkerThatDoesNotAnswerInTimeShowsStarting) {
  auto supervisor = spawn(worker_config());
  ASSERT_TRUE(supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
  LoopbackServer silent("", AfterReply::Hold);
  {
    auto inner = supervisor->lock();
    inner->status_port = silent.port();
    inner->restarts = 2;
  }
  const StatusView view = supervisor->status();
  EXPECT_EQ(view.state, "STARTING");
  ASSERT_TRUE(view.last_error);
  EXPECT_TRUE(view.last_error->starts_with("status endpoint unavailable: status read failed: "))
      << *view.last_error;
  EXPECT_EQ(view.restarts, 2u);
  EXPECT_EQ(view.jobs_completed + view.tokens_produced + view.uptime_ms, 0u);
}

// With no token the endpoint is not used, and the stored error is shown as it stands.
TEST_F(SupervisorStatus, RunningWithoutPortOrTokenShowsStartingWithTheLastError) {
  auto supervisor = spawn(worker_config());
  ASSERT_TRUE(supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
  {
    auto inner = supervisor->lock();
    inner->status_token.reset();
    inner->last_error = "earlier";
  }
  EXPECT_EQ(supervisor->status(), StatusView::lifecycle("STARTING", 0, "earlier"));
}

// The worker never writes its port line, so there is no wait for Running. The view then stays
// STARTING and carries the stored error.
TEST_F(SupervisorStatus, StartingBeforeThePortLine) {
  auto supervisor = spawn(worker_config({{"TEST_WORKER_NO_PORT", "1"}}));
  ASSERT_TRUE(supervisor);
  supervisor->lock()->last_error = "waiting";
  EXPECT_EQ(to_json(supervisor->status()),
            R"({"state":"STARTING","jobsCompleted":0,"tokensProduced":0,"uptimeMs":0,)"
            R"("restarts":0,"lastError":"waiting"})");
}

// The 5000 passed to pause() and kill() is the same kind of argument in both calls, and no error
// is set in either state.
TEST_F(SupervisorStatus, PausedAndDown) {
  auto supervisor = spawn(worker_config());
  ASSERT_TRUE(supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
  supervisor->pause(5000);
  EXPECT_EQ(supervisor->status(), StatusView::lifecycle("PAUSED", 0, std::nullopt));
  supervisor->kill(5000);
  EXPECT_EQ(supervisor->status(), StatusView::down(0, std::nullopt));
}

// The worker crashes at once, and no restarts are allowed, so the supervisor reaches Error. Its
// message ends with the restart count.
TEST_F(SupervisorStatus, ErrorAfterGivingUp) {
  Config config = worker_config({{"TEST_WORKER_CRASH_AFTER_MS", "0"}});
  config.max_restarts = 0;
  auto supervisor = spawn(std::move(config));
  ASSERT_TRUE(supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Error));
  const StatusView view = supervisor->status();
  EXPECT_EQ(view.state, "ERROR");
  ASSERT_TRUE(view.last_error);
  EXPECT_TRUE(view.last_error->ends_with("after 0 restarts; giving up")) << *view.last_error;
}

}  // namespace
}  // namespace nurv::testing
