// A chat through the supervisor in its different states.
#include <gtest/gtest.h>

#include <vector>

#include "chat/chat.hpp"
#include "supervisor/supervisor.hpp"
#include "supervisor/supervisor_fixture.hpp"
#include "support/outcome.hpp"

namespace nurv::testing {
namespace {

// Supervisor tests with a one-message conversation ready to send.
class SupervisorChat : public SupervisorTest {
 protected:
  std::vector<WorkerChatMessage> hello() const { return {{"user", "Hello"}}; }
};

// The expected result shows the test worker answering with the last user message after "echo: "
// and reporting 9 of 10 remaining.
TEST_F(SupervisorChat, RunningWorkerAnswers) {
  auto supervisor = spawn(worker_config());
  ASSERT_TRUE(supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
  const auto reply = supervisor->chat({{"user", "first"}, {"assistant", "ok"}, {"user", "Hi"}});
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(*reply, (WorkerChatResult{"echo: Hi", 9, 10}));
}

// The TEST_WORKER_CHAT_* settings make the worker reply with that status and body, and the
// supervisor maps it through ChatError, trimming the message on the way.
TEST_F(SupervisorChat, WorkerErrorReplyIsMapped) {
  auto supervisor = spawn(worker_config(
      {{"TEST_WORKER_CHAT_CODE", "429"},
       {"TEST_WORKER_CHAT_BODY", R"({"error":{"code":"NO_CAPACITY","message":"  Busy  "}})"}}));
  ASSERT_TRUE(supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
  EXPECT_EQ(error_of(supervisor->chat(hello())), (ChatError{"NO_CAPACITY", "Busy"}));
}

// The worker never reports a port, so it is still starting, yet an empty conversation gets the
// validation refusal; messages are checked before the worker's state.
TEST_F(SupervisorChat, InvalidConversationIsRefusedFirst) {
  auto supervisor = spawn(worker_config({{"TEST_WORKER_NO_PORT", "1"}}));
  ASSERT_TRUE(supervisor);
  EXPECT_EQ(error_of(supervisor->chat({})),
            (ChatError{"WORKER_CHAT_INVALID", "Type a message before sending."}));
}

// Without a port, the chat is refused as unavailable with the starting text.
TEST_F(SupervisorChat, StartingIsUnavailable) {
  auto supervisor = spawn(worker_config({{"TEST_WORKER_NO_PORT", "1"}}));
  ASSERT_TRUE(supervisor);
  EXPECT_EQ(error_of(supervisor->chat(hello())),
            ChatError::unavailable("The worker is starting. Try again in a moment."));
  // Running without a port yet reads the same.
  supervisor->lock()->state = WorkerState::Running;
  // Setting the state to Running by hand does not help while the port is still unknown.
  EXPECT_EQ(error_of(supervisor->chat(hello())),
            ChatError::unavailable("The worker is starting. Try again in a moment."));
}

// A chat needs both a non-empty status token and a non-zero port; missing either one reads as no
// session.
TEST_F(SupervisorChat, EmptyTokenOrPortZeroIsNoSession) {
  auto supervisor = spawn(worker_config());
  ASSERT_TRUE(supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
  supervisor->lock()->status_token = "";
  EXPECT_EQ(error_of(supervisor->chat(hello())), ChatError::no_session());
  {
    // The guard lives only inside this block, so both fields change under one lock, which is
    // released before the next chat call.
    auto inner = supervisor->lock();
    inner->status_token = std::string(64, 'a');
    inner->status_port = 0;
  }
  EXPECT_EQ(error_of(supervisor->chat(hello())), ChatError::no_session());
}

// After pause, and again after kill, the chat reports no session rather than starting.
TEST_F(SupervisorChat, PausedAndDownAreNoSession) {
  auto supervisor = spawn(worker_config());
  ASSERT_TRUE(supervisor);
  ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
  supervisor->pause(5000);
  EXPECT_EQ(error_of(supervisor->chat(hello())), ChatError::no_session());
  supervisor->kill(5000);
  EXPECT_EQ(error_of(supervisor->chat(hello())), ChatError::no_session());
}

}  // namespace
}  // namespace nurv::testing
