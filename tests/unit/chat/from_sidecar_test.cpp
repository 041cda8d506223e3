/*
 * Checks ChatError::from_sidecar, which reads the raw worker reply body and then applies the same
 * status rules as from_sidecar_parts, and also the readers for chat messages and chat results. The
 * body must be exactly one JSON object whose error member is an object with an optional string
 * code and message. Anything else drops both worker fields and leaves the status defaults.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/chat.hpp"
#include "chat/chat_reader.hpp"
#include "json/record.hpp"

namespace nurv {
namespace {

constexpr const char* kReplyFailed = "The reply failed. Try again in a moment.";
constexpr const char* kNoWorker =
    "No worker is available to answer right now. Try again in a moment.";
// The 429 default message, used whenever the worker gives none that passes.
constexpr const char* kLimit = "Today's free messages are used up. It resets at midnight UTC.";

// Null code and message read like absent ones, an empty or plain-text body gives the 503 default,
// and unknown members beside error are allowed. The envelope is rejected as a whole when error is
// a string, code is a number, error is missing, text follows the object or a key repeats. White
// space around the object is fine.
TEST(ChatErrorFromSidecar, StatusesAndBodies) {
  struct Case {
    std::uint16_t status;
    std::string body;
    ChatError expected;
  };
  const std::vector<Case> cases = {
      {429, R"({"error":{"code":"NO_CAPACITY","message":"  Busy  "}})", {"NO_CAPACITY", "Busy"}},
      {429,
       R"({"error":{"code":"no_capacity","message":"Busy"}})",
       {"WORKER_CHAT_LIMIT_REACHED", "Busy"}},
      {429,
       R"({"error":{"code":")" + std::string(65, 'A') + R"(","message":"Busy"}})",
       {"WORKER_CHAT_LIMIT_REACHED", "Busy"}},
      {429, R"({"error":{}})", {"WORKER_CHAT_LIMIT_REACHED", kLimit}},
      {429, R"({"error":{"code":null,"message":null}})", {"WORKER_CHAT_LIMIT_REACHED", kLimit}},
      {503, R"({"error":{"code":"NO_SESSION"}})", {"NO_SESSION", "Start the worker first."}},
      {503, "", {"WORKER_CHAT_UNAVAILABLE", kNoWorker}},
      {503, "Service Unavailable", {"WORKER_CHAT_UNAVAILABLE", kNoWorker}},
      {404, R"({"error":{"code":"GONE","message":"Gone"}})", {"CHAT_FAILED", kReplyFailed}},
      {501, R"({"error":{"code":"GONE","message":"Gone"}})", {"CHAT_FAILED", kReplyFailed}},
      {500,
       R"({"error":{"message":")" + std::string(301, 'x') + R"("}})",
       {"CHAT_FAILED", kReplyFailed}},
      {500, R"({"error":{"message":"a\nb"}})", {"CHAT_FAILED", kReplyFailed}},
      {500, R"({"error":{"message":"\nStuck\n"}})", {"CHAT_FAILED", "Stuck"}},
      {401,
       R"({"error":{"code":"TOKEN","message":"Bad token"},"extra":[1,2]})",
       {"TOKEN", "Bad token"}},
      // An envelope that does not read gives no worker code or message.
      {400,
       R"({"error":"BAD"})",
       {"VALIDATION_FAILED", "That message could not be sent. Start a new chat and try again."}},
      {400,
       R"({"error":{"code":5}})",
       {"VALIDATION_FAILED", "That message could not be sent. Start a new chat and try again."}},
      {400,
       R"({"code":"X"})",
       {"VALIDATION_FAILED", "That message could not be sent. Start a new chat and try again."}},
      {400,
       R"({"error":{"code":"X"}} trailing)",
       {"VALIDATION_FAILED", "That message could not be sent. Start a new chat and try again."}},
      {400,
       R"({"error":{"code":"X","code":"Y"}})",
       {"VALIDATION_FAILED", "That message could not be sent. Start a new chat and try again."}},
      {504,
       R"({"error":{"code":"SLOW"}})",
       {"SLOW", "The reply took too long. Try again in a moment."}},
      {413, R"( {"error":{"message":"Too big"}} )", {"VALIDATION_FAILED", "Too big"}},
  };
  for (const Case& c : cases) {
    // Printing the status and body names the failing row.
    EXPECT_EQ(ChatError::from_sidecar(c.status, c.body), c.expected) << c.status << " " << c.body;
  }
}

// Message lists accept members in any order and ignore unknown ones, but every element needs both
// role and content; the error texts begin with the wording checked below.
TEST(ChatReaders, MessageListAndResult) {
  const auto messages = json::read_document<std::vector<WorkerChatMessage>>(
      R"([{"role":"user","content":"hi","x":1},{"content":"yo","role":"assistant"}])");
  ASSERT_TRUE(messages.has_value()) << messages.error().text();
  EXPECT_EQ(*messages, (std::vector<WorkerChatMessage>{{"user", "hi"}, {"assistant", "yo"}}));

  const auto missing = json::read_document<std::vector<WorkerChatMessage>>(R"([{"role":"user"}])");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().text().starts_with("missing field `content`"));

  const auto wrong = json::read_document<std::vector<WorkerChatMessage>>(R"(["hi"])");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().text().starts_with(
      "invalid type: string \"hi\", expected struct WorkerChatMessage"))
      << wrong.error().text();

  // An empty output and zero remaining make a valid result.
  const auto result = read_chat_result(R"({"output":"","remaining":0,"limit":1})");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (WorkerChatResult{"", 0, 1}));
  // A negative remaining count and a missing remaining field are both refused.
  EXPECT_FALSE(read_chat_result(R"({"output":"","remaining":-1,"limit":1})").has_value());
  EXPECT_FALSE(read_chat_result(R"({"output":"","limit":1})").has_value());
}

}  // namespace
}  // namespace nurv
