/*
 * Tests the request side of chat. validate_messages refuses a conversation with the
 * WORKER_CHAT_INVALID code and a message for the user. chat_request_body writes the messages as
 * compact JSON, and to_json writes a result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/chat.hpp"

namespace nurv {
namespace {

// Builds count copies of one user message, for the count and length rules.
std::vector<WorkerChatMessage> users(std::size_t count, const std::string& content = "hi") {
  return std::vector<WorkerChatMessage>(count, WorkerChatMessage{"user", content});
}

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(unit);
  return out;
}

constexpr const char* kCouldNotSend =
    "That message could not be sent. Start a new chat and try again.";

// The rules shown: 1 to 32 messages, role exactly user or assistant, and non-empty content, though
// a lone space passes. Messages are checked in order, so the first bad one picks the refusal.
// 8,000 characters pass whether they are one or two bytes each, while 8,001 three-byte characters
// (24,003 bytes) are refused.
TEST(ValidateMessages, Rules) {
  struct Case {
    const char* name;
    std::vector<WorkerChatMessage> messages;
    std::string refusal;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"empty", {}, "Type a message before sending."},
      {"thirty_two", users(32), ""},
      {"thirty_three", users(33), "That conversation is too long. Start a new chat."},
      {"both_roles", {{"user", "q"}, {"assistant", "a"}}, ""},
      {"capital_role", {{"User", "q"}}, kCouldNotSend},
      {"other_role", {{"system", "q"}}, kCouldNotSend},
      {"padded_role", {{"user ", "q"}}, kCouldNotSend},
      {"empty_content", {{"user", ""}}, "Type a message before sending."},
      {"single_space", {{"user", " "}}, ""},
      {"role_before_content", {{"bot", "q"}, {"user", ""}}, kCouldNotSend},
      {"content_then_role", {{"user", ""}, {"bot", "q"}}, "Type a message before sending."},
      {"max_ascii", users(1, repeat("a", 8000)), ""},
      {"max_wide", users(1, repeat("\xc3\xa9", 8000)), ""},  // 16,000 bytes
      {"too_long", users(1, repeat("\xe2\x82\xac", 8001)),
       "That message is too long. Start a new chat and try again."},
  };
  for (const Case& c : cases) {
    const auto result = validate_messages(c.messages);
    // An empty refusal marks a case that must be accepted.
    if (c.refusal.empty()) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().code, "WORKER_CHAT_INVALID") << c.name;
      EXPECT_EQ(result.error().message, c.refusal) << c.name;
    }
  }
}

// Keys come out as role then content, the quotes and newline are escaped, and é stays raw UTF-8.
TEST(ChatRequestBody, CompactInOrder) {
  const std::vector<WorkerChatMessage> messages = {{"user", "h\xc3\xa9llo \"x\"\n"},
                                                   {"assistant", "ok"}};
  EXPECT_EQ(chat_request_body(messages).value(),
            "{\"messages\":[{\"role\":\"user\",\"content\":\"h\xc3\xa9llo \\\"x\\\"\\n\"},"
            "{\"role\":\"assistant\",\"content\":\"ok\"}]}");
}

// Invalid UTF-8 content makes body writing fail with an error that mentions UTF-8.
TEST(ChatRequestBody, InvalidUtf8IsTheWritersError) {
  const std::vector<WorkerChatMessage> messages = {{"user", "\xff"}};
  const auto body = chat_request_body(messages);
  ASSERT_FALSE(body.has_value());
  EXPECT_NE(body.error().find("UTF-8"), std::string::npos) << body.error();
}

TEST(ChatResultJson, Compact) {
  EXPECT_EQ(to_json(WorkerChatResult{"hi", 3, 10}),
            "{\"output\":\"hi\",\"remaining\":3,\"limit\":10}");
}

// The shortcut constructors and their fixed codes.
TEST(ChatErrorConstructors, CodesAndTexts) {
  EXPECT_EQ(ChatError::no_session(), (ChatError{"NO_SESSION", "Start the worker first."}));
  EXPECT_EQ(ChatError::failed("x"), (ChatError{"CHAT_FAILED", "x"}));
  EXPECT_EQ(ChatError::unavailable("y"), (ChatError{"WORKER_CHAT_UNAVAILABLE", "y"}));
}

}  // namespace
}  // namespace nurv
