// Page calls as every backend settles them: exactly once, a dropped call rejected, and the
// answer the page receives.

#include "shell/page_calls.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace nurv::shell {
namespace {

// One answer as the call's callback received it: whether it succeeded, and the JSON value sent to
// the page.
struct Sent {
  bool ok;
  std::string json;
};

// The callback holds `sent` by reference, so the vector must outlive the call. Each test reads
// `sent` only after its calls have been destroyed, because destroying an unsettled call adds an
// entry.
std::shared_ptr<PageCall> recording_call(std::vector<Sent>& sent) {
  return std::make_shared<PageCall>([&sent](bool ok, std::string json) {
    sent.push_back({ok, std::move(json)});
  });
}

// The first block settles one call twice and keeps only the first answer. The second block drops a
// call that was never settled, which still sends one rejection whose value is a JSON string. That
// leaves exactly two entries in `sent`.
TEST(PageCalls, TheFirstAnswerWinsAndADroppedCallIsRejected) {
  std::vector<Sent> sent;
  {
    auto call = recording_call(sent);
    call->settle(true, "1");
    call->settle(false, "2");
  }
  { auto call = recording_call(sent); }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].ok);
  EXPECT_EQ(sent[0].json, "1");
  EXPECT_FALSE(sent[1].ok);
  EXPECT_EQ(sent[1].json, "\"The command ended without an answer.\"");
}

// Each thread holds its own copy of the shared pointer, so the call is destroyed only after every
// thread has joined and the block ends. Destroying a call that was already settled must not add a
// second send, so the count stays 1.
TEST(PageCalls, RacingAnswersFromManyThreadsSendOne) {
  std::atomic<int> sends = 0;
  {
    auto call = std::make_shared<PageCall>([&sends](bool, std::string) { ++sends; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([call] { call->settle(true, "null"); });
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(sends, 1);
}

// Six calls give six answers. The first has no hook. The next two are rejected before the hook
// sees them: an empty command and empty args are both malformed. Then come an echo, a thrown
// exception whose message is sent with its quotes escaped, and a command the hook never answers,
// which is still rejected.
TEST(PageCalls, HandsTheCallToTheCommandHookOrRejectsIt) {
  std::vector<Sent> sent;
  run_page_call(PageCommand(), "dataDir", "{}", recording_call(sent));  // no hook installed
  PageCommand hook = [](std::string_view command, std::string_view args, Respond respond) {
    if (command == "throw") throw std::runtime_error("bad \"thing\"");
    if (command == "echo") respond(true, std::string(args));
  };
  run_page_call(hook, "", "{}", recording_call(sent));
  run_page_call(hook, "echo", "", recording_call(sent));
  run_page_call(hook, "echo", "{\"a\":1}", recording_call(sent));
  run_page_call(hook, "throw", "{}", recording_call(sent));
  run_page_call(hook, "ignore", "{}", recording_call(sent));
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0].json, "\"No command handler is installed.\"");
  EXPECT_EQ(sent[1].json, "\"Malformed command call.\"");
  EXPECT_EQ(sent[2].json, "\"Malformed command call.\"");
  EXPECT_TRUE(sent[3].ok);
  EXPECT_EQ(sent[3].json, "{\"a\":1}");
  EXPECT_FALSE(sent[4].ok);
  EXPECT_EQ(sent[4].json, "\"bad \\\"thing\\\"\"");
  EXPECT_FALSE(sent[5].ok) << "a call the hook dropped is rejected";
}

TEST(PageCalls, AnswerTheEntryPointUnderstands) {
  EXPECT_EQ(answer_json(true, "[1]"), R"({"ok":true,"value":[1]})");
  EXPECT_EQ(answer_json(false, ""), R"({"ok":false,"value":null})");
  EXPECT_EQ(answer_json(true, "null", "\"id\":7"), R"({"id":7,"ok":true,"value":null})");
  EXPECT_EQ(json_string("a\"b\\c\n"), R"("a\"b\\c\u000a")");
}

}  // namespace
}  // namespace nurv::shell
