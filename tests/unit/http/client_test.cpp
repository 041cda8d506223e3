/*
 * Tests get_status, post_revoke and post_chat end to end against a LoopbackServer that answers one
 * connection with scripted raw bytes. Each test checks the exact request bytes the call wrote, the
 * parsed result, and the error text for bad input, oversized replies, resets, stalls and refused
 * connections. padded_reply builds replies of exactly 65536 and 65537 bytes to probe the 64 KiB
 * cap from both sides. unused_port supplies a port nobody listens on, so connects there are
 * refused. Texts that end in an operating-system message are compared by prefix only.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/client.hpp"
#include "http/loopback_server.hpp"
#include "support/outcome.hpp"

namespace nurv::http {
namespace {

using nurv::testing::error_of;
using testing_support::AfterReply;
using testing_support::LoopbackServer;
using testing_support::unused_port;
using namespace std::chrono_literals;

// Carries every field the status parser needs; judge_test shows that a body with only state fails
// on the missing jobsCompleted.
constexpr const char* kStatusBody =
    R"({"state":"IDLE","jobsCompleted":1,"tokensProduced":2,"uptimeMs":3})";
// remaining 2 within limit 3 is a pair the chat judge accepts; judge_test shows that remaining
// above limit, or a zero limit, is rejected.
constexpr const char* kChatBody = R"({"output":"Hi","remaining":2,"limit":3})";
// One user message is enough to pass the empty-conversation check, so these tests reach the
// transport.
const std::vector<WorkerChatMessage> kConversation = {{"user", "Hello"}};

// A reply of exactly `size` bytes whose body is `json` padded with spaces.
std::string padded_reply(std::string_view json, std::size_t size) {
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
  reply.append(json);
  // The padding count is size minus the head and JSON already appended, so size must be at least
  // that long or the unsigned subtraction wraps. Spaces after a JSON value are accepted, so the
  // 65536 and 65537 cases differ only in length.
  reply.append(size - reply.size(), ' ');
  return reply;
}

// The reply has no Content-Length, so the client must read until the server closes. The expected
// request pins the header order, the Host built from the port, and Connection: close.
TEST(GetStatus, SendsTheRequestAndReadsTheReply) {
  LoopbackServer server(std::string("HTTP/1.1 200 OK\r\n\r\n") + kStatusBody);
  const auto status = get_status(server.port(), "abc123", 1s);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(status->state, "IDLE");
  EXPECT_EQ(server.request(),
            "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nAuthorization: Bearer abc123\r\nConnection: close\r\n"
                "Accept: application/json\r\n\r\n");
}

// Port 0 and an empty token are refused before any socket is opened, so no server is needed.
TEST(GetStatus, InputChecks) {
  EXPECT_EQ(error_of(get_status(0, "t", 1s)), "status port is not assigned yet");
  EXPECT_EQ(error_of(get_status(1, "", 1s)), "status token is empty");
}

// A total of 65536 bytes passes and 65537 fails, so the cap counts the whole reply, head included,
// not just the body.
TEST(GetStatus, SizeCap) {
  {
    LoopbackServer server(padded_reply(kStatusBody, 65536));
    const auto status = get_status(server.port(), "t", 5s);
    EXPECT_TRUE(status.has_value()) << status.error();
  }
  {
    LoopbackServer server(padded_reply(kStatusBody, 65537));
    EXPECT_EQ(error_of(get_status(server.port(), "t", 5s)), "status response exceeded 64 KiB");
  }
}

TEST(GetStatus, TransportFailures) {
  {
    // get_status does not keep a reply that ends in a reset, unlike post_chat below, so even a
    // complete body gives a read failure.
    LoopbackServer server(std::string("HTTP/1.1 200 OK\r\n\r\n") + kStatusBody, AfterReply::Reset);
    const auto status = get_status(server.port(), "t", 5s);
    ASSERT_FALSE(status.has_value());
    EXPECT_TRUE(status.error().starts_with("status read failed: ")) << status.error();
  }
  {
    // An orderly close with no bytes is not a transport error; exchange returns an empty string,
    // and splitting the head from the body is what fails.
    LoopbackServer server("");
    EXPECT_EQ(error_of(get_status(server.port(), "t", 5s)),
              "status response has no header terminator");
  }
  {
    // Hold leaves the socket open after a complete head, so the read ends only when the 1 s limit
    // expires, and that is reported as a read failure.
    LoopbackServer server("HTTP/1.1 200 OK\r\n\r\n", AfterReply::Hold);
    const auto status = get_status(server.port(), "t", 1s);
    ASSERT_FALSE(status.has_value());
    EXPECT_TRUE(status.error().starts_with("status read failed: ")) << status.error();
  }
  // The temporary ReservedPort lives to the end of this full expression, so the port stays unused
  // for the whole connect attempt.
  const auto refused = get_status(unused_port().port(), "t", 5s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("status connect failed: ")) << refused.error();
}

// A second JSON value after a newline is rejected rather than ignored; trailing whitespace alone
// is accepted, as judge_test shows.
TEST(GetStatus, TrailingTextAfterJson) {
  LoopbackServer server(std::string("HTTP/1.1 200 OK\r\n\r\n") + kStatusBody + "\n{}");
  const auto status = get_status(server.port(), "t", 5s);
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().starts_with("status JSON is invalid: trailing characters"))
      << status.error();
}

// Content-Length: 0 is sent even though there is no body. Any 200 reply counts as success,
// whatever its body.
TEST(PostRevoke, SendsTheRequestAndJudgesTheStatus) {
  LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  const auto revoked = post_revoke(server.port(), "tok", 5s);
  EXPECT_TRUE(revoked.has_value()) << revoked.error();
  EXPECT_EQ(server.request(),
            "POST /revoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nAuthorization: Bearer tok\r\nContent-Length: 0\r\nConnection: close\r\n"
                "Accept: application/json\r\n\r\n");

  // A 401 maps to a fixed sentence rather than to the status number; judge_test lists the other
  // mapped codes.
  LoopbackServer refused("HTTP/1.1 401 Unauthorized\r\n\r\n");
  EXPECT_EQ(error_of(post_revoke(refused.port(), "tok", 5s)),
            "the worker could not authenticate to the server; it may already be revoked");
}

// Input checks run before connecting, as in get_status, but with revoke-specific wording.
TEST(PostRevoke, Failures) {
  EXPECT_EQ(error_of(post_revoke(0, "t", 1s)), "the worker is not running yet");
  EXPECT_EQ(error_of(post_revoke(1, "", 1s)), "the worker launch token is empty");
  {
    LoopbackServer server(padded_reply("{}", 65537));
    EXPECT_EQ(error_of(post_revoke(server.port(), "t", 5s)), "revoke response exceeded 64 KiB");
  }
  {
    LoopbackServer server(padded_reply("{}", 65536));
    EXPECT_TRUE(post_revoke(server.port(), "t", 5s).has_value());
  }
  {
    LoopbackServer server("");
    EXPECT_EQ(error_of(post_revoke(server.port(), "t", 5s)),
              "revoke response has no header terminator");
  }
  const auto refused = post_revoke(unused_port().port(), "t", 5s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("revoke connect failed: ")) << refused.error();
}

// Three messages with non-ASCII UTF-8 bytes in the first show that the body keeps message order
// and carries those bytes unescaped. Content-Length must equal body.size(), a count of bytes, not
// characters.
TEST(PostChat, SendsHeadAndBodyAndReadsTheResult) {
  LoopbackServer server(std::string("HTTP/1.1 200 OK\r\n\r\n") + kChatBody);
  const std::vector<WorkerChatMessage> conversation = {
      {"user", "Gr\xc3\xbc\xc3\x9f dich"}, {"assistant", "Hallo"}, {"user", "?"}};
  const auto result = post_chat(server.port(), "tok", conversation, 5s);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // The expected fields are kChatBody's output, remaining and limit, in that order.
  EXPECT_EQ(*result, (WorkerChatResult{"Hi", 2, 3}));
  const std::string body =
      "{\"messages\":[{\"role\":\"user\",\"content\":\"Gr\xc3\xbc\xc3\x9f dich\"},"
      "{\"role\":\"assistant\",\"content\":\"Hallo\"},{\"role\":\"user\",\"content\":\"?\"}]}";
  EXPECT_EQ(server.request(),
            "POST /chat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nAuthorization: Bearer tok\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                std::to_string(body.size()) +
                "\r\nConnection: close\r\nAccept: application/json\r\n\r\n" + body);
}

// A missing port or token both give no_session. The empty conversation is refused before any
// connect is tried: had it connected, the unused port would have given a connect failure instead
// of WORKER_CHAT_INVALID.
TEST(PostChat, ChecksBeforeConnecting) {
  EXPECT_EQ(error_of(post_chat(0, "t", kConversation, 1s)), ChatError::no_session());
  EXPECT_EQ(error_of(post_chat(1, "", kConversation, 1s)), ChatError::no_session());
  const std::vector<WorkerChatMessage> empty;
  EXPECT_EQ(error_of(post_chat(unused_port().port(), "t", empty, 1s)),
            (ChatError{"WORKER_CHAT_INVALID", "Type a message before sending."}));
  // A lone 0xFF byte is not valid UTF-8, so building the JSON body fails. The error is CHAT_FAILED
  // with the encoder's message after the fixed prefix.
  const std::vector<WorkerChatMessage> broken = {{"user", "\xff"}};
  const auto unencodable = post_chat(unused_port().port(), "t", broken, 1s);
  ASSERT_FALSE(unencodable.has_value());
  EXPECT_EQ(unencodable.error().code, "CHAT_FAILED");
  EXPECT_TRUE(unencodable.error().message.starts_with("could not encode the chat request: "))
      << unencodable.error().message;
}

// Unlike get_status, post_chat keeps bytes that arrived before a reset, so a full reply followed
// by a reset still succeeds.
TEST(PostChat, ResetAfterACompleteReplyUsesTheReply) {
  LoopbackServer server(std::string("HTTP/1.1 200 OK\r\n\r\n") + kChatBody, AfterReply::Reset);
  const auto result = post_chat(server.port(), "t", kConversation, 5s);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->output, "Hi");
}

TEST(PostChat, TransportFailures) {
  {
    // With no bytes before the reset, even chat fails, since there is nothing to keep.
    LoopbackServer server("", AfterReply::Reset);
    const auto result = post_chat(server.port(), "t", kConversation, 5s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "CHAT_FAILED");
    EXPECT_TRUE(result.error().message.starts_with("the chat reply could not be read: "))
        << result.error().message;
  }
  {
    LoopbackServer server("");
    EXPECT_EQ(error_of(post_chat(server.port(), "t", kConversation, 5s)),
              ChatError::failed("the chat reply has no header terminator"));
  }
  {
    // A complete reply on a connection that stays open still fails: without a close the read never
    // ends, and the 1 s limit stops it.
    LoopbackServer server(std::string("HTTP/1.1 200 OK\r\n\r\n") + kChatBody, AfterReply::Hold);
    const auto result = post_chat(server.port(), "t", kConversation, 1s);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with("the chat reply could not be read: "))
        << result.error().message;
  }
  {
    LoopbackServer server(padded_reply(kChatBody, 65537));
    EXPECT_EQ(error_of(post_chat(server.port(), "t", kConversation, 5s)),
              ChatError::failed("the chat reply exceeded 64 KiB"));
  }
  {
    LoopbackServer server(padded_reply(kChatBody, 65536));
    EXPECT_TRUE(post_chat(server.port(), "t", kConversation, 5s).has_value());
  }
  // A refused connect becomes a fixed user message with no OS text, unlike the status and revoke
  // calls.
  EXPECT_EQ(error_of(post_chat(unused_port().port(), "t", kConversation, 5s)),
            ChatError::failed("The worker is not reachable. Restart it and try again."));
}

// A non-2xx reply that carries an error object passes its code through and trims the spaces around
// its message.
TEST(PostChat, WorkerErrorReply) {
  LoopbackServer server(
      "HTTP/1.1 429 Too Many Requests\r\n\r\n{\"error\":{\"code\":\"NO_CAPACITY\",\"message\":\"  "
      "Busy  \"}}");
  EXPECT_EQ(error_of(post_chat(server.port(), "t", kConversation, 5s)),
            (ChatError{"NO_CAPACITY", "Busy"}));
}

}  // namespace
}  // namespace nurv::http
