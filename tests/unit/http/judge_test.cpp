/*
 * Tests the reply judges, which take the raw bytes exchange returns and turn them into a result or
 * an error, with no socket involved. Each judge cuts the head from the body, checks the status
 * code text, removes chunked framing where it reads the body, and parses JSON. The status and
 * revoke judges return plain strings, while the chat judge returns a ChatError with a code and a
 * user-facing message. Table cases pin the wording, by prefix where a JSON parser's position text
 * follows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/client.hpp"
#include "support/outcome.hpp"

namespace nurv::http {
namespace {

using nurv::testing::error_of;

constexpr const char* kStatusBody =
    R"({"state":"IDLE","jobsCompleted":1,"tokensProduced":2,"uptimeMs":3})";

// Success becomes "<ok>", which matches none of the fault prefixes, so a reply that passes
// unexpectedly fails the prefix check.
std::string status_fault(const std::string& received) {
  const auto judged = judge_status_reply(received);
  return judged ? std::string("<ok>") : judged.error();
}

TEST(JudgeStatusReply, Accepts) {
  // Accepted variations: a reason phrase or none, HTTP/1.0, whitespace after the JSON, and an
  // upper-case Transfer-Encoding that lists chunked after gzip. The gzip coding is not undone;
  // only chunked framing is removed. In the chunked case, the first chunk is the 8 bytes up to and
  // including the "state" key, and hex 3a (58) covers the rest of the 66-byte kStatusBody.
  for (const std::string& received : {
           "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + std::string(kStatusBody),
           "HTTP/1.1 200\r\n\r\n" + std::string(kStatusBody),
           "HTTP/1.0 200 OK\r\n\r\n" + std::string(kStatusBody) + " \r\n\t",
           "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: gzip, Chunked\r\n\r\n"
           "8\r\n{\"state\"\r\n"
           "3a\r\n" +
               std::string(kStatusBody).substr(8) + "\r\n0\r\n\r\n",
       }) {
    const auto judged = judge_status_reply(received);
    ASSERT_TRUE(judged.has_value()) << received << "\n" << judged.error();
    EXPECT_EQ(judged->state, "IDLE");
    EXPECT_EQ(judged->uptime_ms, 3u);
  }
}

// The code text must be exactly "200": "+200", "0200" and 204 are echoed back in the error rather
// than read as numbers. Non-ASCII separators, or a line not starting with HTTP/, leave no code at
// all. A size of 5 with only 2 bytes after it is truncated, and a non-hex size line is quoted
// back.
TEST(JudgeStatusReply, Failures) {
  struct Case {
    std::string received;
    std::string fault;  // a prefix of the expected text
  };
  const std::vector<Case> cases = {
      {"", "status response has no header terminator"},
      {"HTTP/1.1 200 OK\r\n", "status response has no header terminator"},
      {"HTTP/1.1\r\n\r\n", "status response has no status code"},
      {"HTTP/1.1 204 No Content\r\n\r\n", "status endpoint answered HTTP 204"},
      {"HTTP/1.1 +200 OK\r\n\r\n" + std::string(kStatusBody), "status endpoint answered HTTP +200"},
      {"HTTP/1.1 0200 OK\r\n\r\n" + std::string(kStatusBody), "status endpoint answered HTTP 0200"},
      {"HTTP/1.1\xe3\x80\x80"
       "200\xe3\x80\x80OK\r\n\r\n" +
           std::string(kStatusBody),
       "status response has no status code"},
      {"\xff\xfe 200 OK\r\n\r\n" + std::string(kStatusBody), "status response has no status code"},
      {"HTTP/1.1 401 Unauthorized\r\n\r\n", "status endpoint answered HTTP 401"},
      {"HTTP/1.1 200 OK\r\n\r\n" + std::string(kStatusBody) + "x",
       "status JSON is invalid: trailing characters at line 1 column"},
      {"HTTP/1.1 200 OK\r\n\r\n", "status JSON is invalid: EOF while parsing a value"},
      {"HTTP/1.1 200 OK\r\n\r\n{\"state\":\"IDLE\"}",
       "status JSON is invalid: missing field `jobsCompleted`"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{}", "chunked body is truncated"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "invalid chunk size \"zz\""},
  };
  for (const Case& c : cases) {
    const std::string fault = status_fault(c.received);
    EXPECT_TRUE(fault.starts_with(c.fault)) << c.received << "\n  gave: " << fault;
  }
}

// Revoke is judged by the status code text alone: only exact "200" succeeds, 503, 401, 403 and 502
// map to fixed sentences, and any other text, even non-numeric, is quoted in a generic message.
TEST(JudgeRevokeReply, ByStatusCodeText) {
  struct Case {
    std::string status_line;
    std::string fault;  // empty: success
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK", ""},
      {"HTTP/1.0 200", ""},
      {"HTTP/1.1 503 Service Unavailable",
       "the worker has no active server session; start it, then choose Revoke again"},
      {"HTTP/1.1 401 Unauthorized",
       "the worker could not authenticate to the server; it may already be revoked"},
      {"HTTP/1.1 403 Forbidden",
       "the worker could not authenticate to the server; it may already be revoked"},
      {"HTTP/1.1 502 Bad Gateway",
       "the server did not confirm the revocation; this computer's saved credentials were kept. "
       "Check Diagnostics, then try again."},
      {"HTTP/1.1 201 Created", "the sidecar could not revoke this worker (HTTP 201)"},
      {"HTTP/1.1 204", "the sidecar could not revoke this worker (HTTP 204)"},
      {"HTTP/1.1 +200 OK", "the sidecar could not revoke this worker (HTTP +200)"},
      {"HTTP/1.1 0200 OK", "the sidecar could not revoke this worker (HTTP 0200)"},
      {"HTTP/1.1 teapot", "the sidecar could not revoke this worker (HTTP teapot)"},
      {"HTTP/1.1", "revoke response has no status code"},
      {"\xff\xfe 200 OK", "revoke response has no status code"},
      {"HTTP/1.1\xe3\x80\x80"
       "200\xe3\x80\x80OK",
       "revoke response has no status code"},
  };
  for (const Case& c : cases) {
    // The body and the chunked flag are never looked at.
    const auto judged =
        judge_revoke_reply(c.status_line + "\r\nTransfer-Encoding: chunked\r\n\r\nnot chunked");
    if (c.fault.empty()) {
      EXPECT_TRUE(judged.has_value()) << c.status_line << ": " << judged.error();
    } else {
      ASSERT_FALSE(judged.has_value()) << c.status_line;
      EXPECT_EQ(judged.error(), c.fault);
    }
  }
  // A head without its blank line fails before the status is read.
  EXPECT_EQ(error_of(judge_revoke_reply("HTTP/1.1 200 OK\r\n")),
            "revoke response has no header terminator");
}

// Unknown fields are ignored and a trailing newline is allowed. Unlike the status judge, the chat
// judge reads the code text as a number, so "+200" passes here.
TEST(JudgeChatReply, Results) {
  const auto judged = judge_chat_reply(
      "HTTP/1.1 200 OK\r\n\r\n{\"output\":\"Hello\",\"remaining\":3,\"limit\":3,\"x\":null}\n");
  ASSERT_TRUE(judged.has_value()) << judged.error().message;
  EXPECT_EQ(*judged, (WorkerChatResult{"Hello", 3, 3}));

  const auto plus =
      judge_chat_reply("HTTP/1.1 +200\r\n\r\n{\"output\":\"\",\"remaining\":0,\"limit\":1}");
  ASSERT_TRUE(plus.has_value()) << plus.error().message;

  const auto chunked = judge_chat_reply(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "10\r\n{\"output\":\"ab\",\r\n1a\r\n\"remaining\":1,\"limit\":9}\r\n0\r\n\r\n");
  ASSERT_TRUE(chunked.has_value()) << chunked.error().message;
  EXPECT_EQ(*chunked, (WorkerChatResult{"ab", 1, 9}));
}

// Text that is not a number, "-200", a lone "+" and 65536 give no status code, while "0503" is
// read as 503. Remaining above limit, a zero limit, or any value after the object make the reply
// invalid. The 500 case shows the body is unchunked before the status is judged. A 429 whose error
// object has no message gets the fixed free-quota sentence but keeps its code, and a 404 error
// object is replaced by the generic text.
TEST(JudgeChatReply, Failures) {
  struct Case {
    std::string received;
    ChatError expected;
  };
  const std::vector<Case> cases = {
      {"", {"CHAT_FAILED", "the chat reply has no header terminator"}},
      {"HTTP/1.1\r\n\r\n", {"CHAT_FAILED", "the chat reply has no status code"}},
      {"HTTP/1.1 OK\r\n\r\n", {"CHAT_FAILED", "the chat reply has no status code"}},
      {"HTTP/1.1 65536\r\n\r\n", {"CHAT_FAILED", "the chat reply has no status code"}},
      {"HTTP/1.1 -200\r\n\r\n", {"CHAT_FAILED", "the chat reply has no status code"}},
      {"HTTP/1.1 +\r\n\r\n", {"CHAT_FAILED", "the chat reply has no status code"}},
      {"HTTP/1.1\xe3\x80\x80"
       "200\xe3\x80\x80OK\r\n\r\n{\"output\":\"\",\"remaining\":0,\"limit\":1}",
       {"CHAT_FAILED", "the chat reply has no status code"}},
      {"HTTP/1.1 200\r\n\r\n{\"output\":\"x\",\"remaining\":4,\"limit\":3}",
       {"CHAT_FAILED", "the chat reply is invalid"}},
      {"HTTP/1.1 200\r\n\r\n{\"output\":\"x\",\"remaining\":0,\"limit\":0}",
       {"CHAT_FAILED", "the chat reply is invalid"}},
      {"HTTP/1.1 200\r\n\r\n{\"output\":\"x\",\"remaining\":0,\"limit\":1} {}",
       {"CHAT_FAILED", "the chat reply is invalid"}},
      {"HTTP/1.1 200\r\n\r\nHello", {"CHAT_FAILED", "the chat reply is invalid"}},
      {"HTTP/1.1 200\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
       {"CHAT_FAILED", "the chat reply is malformed: chunked body is truncated"}},
      {"HTTP/1.1 500\r\nTransfer-Encoding: chunked\r\n\r\n",
       {"CHAT_FAILED", "the chat reply is malformed: chunked body has no size line"}},
      {"HTTP/1.1 429 Too Many\r\n\r\n{\"error\":{\"code\":\"NO_CAPACITY\",\"message\":\"  Busy  "
       "\"}}",
       {"NO_CAPACITY", "Busy"}},
      {"HTTP/1.1 429 Too Many\r\nTransfer-Encoding: chunked\r\n\r\n"
       "14\r\n{\"error\":{\"code\":\"A\"\r\n2\r\n}}\r\n0\r\n\r\n",
       {"A", "Today's free messages are used up. It resets at midnight UTC."}},
      {"HTTP/1.1 0503\r\n\r\n",
       {"WORKER_CHAT_UNAVAILABLE",
        "No worker is available to answer right now. Try again in a moment."}},
      {"HTTP/1.1 404\r\n\r\n{\"error\":{\"code\":\"X\",\"message\":\"Y\"}}",
       {"CHAT_FAILED", "The reply failed. Try again in a moment."}},
  };
  for (const Case& c : cases) {
    const auto judged = judge_chat_reply(c.received);
    ASSERT_FALSE(judged.has_value()) << c.received;
    EXPECT_EQ(judged.error(), c.expected) << c.received << "\n  gave: " << judged.error().message;
  }
}

}  // namespace
}  // namespace nurv::http
