/*
 * Checks ChatError::from_sidecar_parts, which turns a worker HTTP status and an optional,
 * already-read error body into the code and message shown to the user. Each known status has a
 * default pair. A worker code or message replaces its half of that default only when it passes its
 * own checks. Statuses outside the known set ignore the body completely.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "chat/chat.hpp"

namespace nurv {
namespace {

// Default message for 500, 502 and unknown statuses; kNoWorker is the 503 default.
constexpr const char* kReplyFailed = "The reply failed. Try again in a moment.";
constexpr const char* kNoWorker =
    "No worker is available to answer right now. Try again in a moment.";

// One row: the status and optional body go in, and the expected error comes out.
struct PartsCase {
  std::uint16_t status;
  std::optional<ErrorBody> body;
  ChatError expected;
};

// Status 0, 65535 and unlisted codes such as 402, 404, 501 and 505 all land on CHAT_FAILED, even
// when the body is well formed.
TEST(ChatErrorFromSidecarParts, DefaultsPerStatus) {
  const std::vector<PartsCase> cases = {
      {400,
       std::nullopt,
       {"VALIDATION_FAILED", "That message could not be sent. Start a new chat and try again."}},
      {413,
       std::nullopt,
       {"VALIDATION_FAILED", "That message could not be sent. Start a new chat and try again."}},
      {401,
       std::nullopt,
       {"UNAUTHORIZED", "This worker's session is not valid. Restart the worker and try again."}},
      {403,
       std::nullopt,
       {"UNAUTHORIZED", "This worker's session is not valid. Restart the worker and try again."}},
      {429,
       std::nullopt,
       {"WORKER_CHAT_LIMIT_REACHED",
        "Today's free messages are used up. It resets at midnight UTC."}},
      {500, std::nullopt, {"CHAT_FAILED", kReplyFailed}},
      {502, std::nullopt, {"CHAT_FAILED", kReplyFailed}},
      {503, std::nullopt, {"WORKER_CHAT_UNAVAILABLE", kNoWorker}},
      {504, std::nullopt, {"STAGE_TIMEOUT", "The reply took too long. Try again in a moment."}},
      {0, std::nullopt, {"CHAT_FAILED", kReplyFailed}},
      {404, ErrorBody{"NOT_HERE", "Gone"}, {"CHAT_FAILED", kReplyFailed}},
      {501, ErrorBody{"NOPE", "No"}, {"CHAT_FAILED", kReplyFailed}},
      {402, ErrorBody{"PAY", "Pay"}, {"CHAT_FAILED", kReplyFailed}},
      {505, ErrorBody{"X", "Y"}, {"CHAT_FAILED", kReplyFailed}},
      {65535, ErrorBody{"X", "Y"}, {"CHAT_FAILED", kReplyFailed}},
  };
  // Streaming the status names the failing row.
  for (const PartsCase& c : cases) {
    EXPECT_EQ(ChatError::from_sidecar_parts(c.status, c.body), c.expected) << c.status;
  }
}

// A code is kept only when it looks like NO_CAPACITY or CODE_1 and is 1 to 64 characters long;
// lowercase, a hyphen, an empty code or 65 characters fall back. A message is trimmed first. It
// must then be non-empty, at most 300 long and free of line feeds, tabs and C1 controls such as
// U+0085; non-ASCII text such as é is kept.
TEST(ChatErrorFromSidecarParts, WorkerCodeAndMessageReplaceEachOnTheirOwn) {
  // Codes and messages exactly at the limit and one past it.
  const std::string max_code(64, 'A');
  const std::string long_code(65, 'A');
  const std::string max_message(300, 'm');
  const std::string long_message(301, 'm');
  // Under 503, a NO_SESSION code with no message gets the no-session text. Under 401 the same code
  // keeps the 401 default message, so that text depends on the status as well as the code.
  const std::vector<PartsCase> cases = {
      {429, ErrorBody{"NO_CAPACITY", "  Busy  "}, {"NO_CAPACITY", "Busy"}},
      {429, ErrorBody{"no_capacity", "Busy"}, {"WORKER_CHAT_LIMIT_REACHED", "Busy"}},
      {429, ErrorBody{long_code, "Busy"}, {"WORKER_CHAT_LIMIT_REACHED", "Busy"}},
      {429,
       ErrorBody{max_code, std::nullopt},
       {max_code, "Today's free messages are used up. It resets at midnight UTC."}},
      {429,
       ErrorBody{"", ""},
       {"WORKER_CHAT_LIMIT_REACHED",
        "Today's free messages are used up. It resets at midnight UTC."}},
      {400,
       ErrorBody{"CODE-1", std::nullopt},
       {"VALIDATION_FAILED", "That message could not be sent. Start a new chat and try again."}},
      {400, ErrorBody{"CODE_1", max_message}, {"CODE_1", max_message}},
      {500, ErrorBody{std::nullopt, long_message}, {"CHAT_FAILED", kReplyFailed}},
      {500, ErrorBody{std::nullopt, "line\nfeed"}, {"CHAT_FAILED", kReplyFailed}},
      {500, ErrorBody{std::nullopt, "\nTrimmed away\n"}, {"CHAT_FAILED", "Trimmed away"}},
      {500, ErrorBody{std::nullopt, "tab\tinside"}, {"CHAT_FAILED", kReplyFailed}},
      {500, ErrorBody{std::nullopt, "c1 \xc2\x85 inside"}, {"CHAT_FAILED", kReplyFailed}},
      {500, ErrorBody{std::nullopt, "  \t "}, {"CHAT_FAILED", kReplyFailed}},
      {500,
       ErrorBody{std::nullopt, std::string(300, 'x') + "   "},
       {"CHAT_FAILED", std::string(300, 'x')}},
      {504, ErrorBody{std::nullopt, "\xc3\xa9"}, {"STAGE_TIMEOUT", "\xc3\xa9"}},
      {503, ErrorBody{"NO_SESSION", std::nullopt}, {"NO_SESSION", "Start the worker first."}},
      {503, ErrorBody{"NO_SESSION", "Log in"}, {"NO_SESSION", "Log in"}},
      {503, ErrorBody{"BUSY", std::nullopt}, {"BUSY", kNoWorker}},
      {503, ErrorBody{"no_session", std::nullopt}, {"WORKER_CHAT_UNAVAILABLE", kNoWorker}},
      {401,
       ErrorBody{"NO_SESSION", std::nullopt},
       {"NO_SESSION", "This worker's session is not valid. Restart the worker and try again."}},
  };
  for (const PartsCase& c : cases) {
    EXPECT_EQ(ChatError::from_sidecar_parts(c.status, c.body), c.expected) << c.status;
  }
}

}  // namespace
}  // namespace nurv
