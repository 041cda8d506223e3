/*
 * Tests exchange, the transport under the client calls: it connects to a loopback port, writes the
 * given pieces in order, and reads until the peer closes. Failures come back tagged with the
 * ExchangeStep where they happened, plus an OS error that can be matched with is(errc). The second
 * duration in ExchangeLimits bounds the read, and a zero first duration is refused under the
 * Connect step. The last field decides whether a reset after some bytes keeps those bytes or fails
 * the read.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/exchange.hpp"
#include "http/loopback_server.hpp"

namespace nurv::http {
namespace {

using testing_support::AfterReply;
using testing_support::LoopbackServer;
using namespace std::chrono_literals;

// Generous limits with keep-on-reset off; kKeepOnReset differs only in that last field.
const ExchangeLimits kLimits{5s, 5s, 5s, false};
const ExchangeLimits kKeepOnReset{5s, 5s, 5s, true};

// A reply of exactly `size` bytes: a status line and headers, padded out by the body.
std::string reply_of_size(std::size_t size) {
  std::string reply = "HTTP/1.1 200 OK\r\n\r\n";
  // The body is plain filler with no length header, since exchange returns raw bytes and never
  // parses them.
  reply.append(size - reply.size(), 'x');
  return reply;
}

// The two pieces reach the server as one request in the order given, and the reply comes back with
// its head intact.
TEST(Exchange, SendsPiecesInOrderAndReadsToClose) {
  LoopbackServer server("HTTP/1.1 200 OK\r\n\r\nbody");
  const auto received =
      exchange(server.port(), {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\n", "abc"}, kLimits);
  ASSERT_TRUE(received.has_value()) << received.error().error.text;
  EXPECT_EQ(*received, "HTTP/1.1 200 OK\r\n\r\nbody");
  EXPECT_EQ(server.request(), "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
}

// The cap counts raw bytes read, head included.
TEST(Exchange, AcceptsExactly64KiB) {
  LoopbackServer server(reply_of_size(65536));
  const auto received = exchange(server.port(), {"GET / HTTP/1.1\r\n\r\n"}, kLimits);
  ASSERT_TRUE(received.has_value()) << received.error().error.text;
  EXPECT_EQ(received->size(), 65536u);
}

TEST(Exchange, RefusesOneByteMore) {
  LoopbackServer server(reply_of_size(65537));
  const auto received = exchange(server.port(), {"GET / HTTP/1.1\r\n\r\n"}, kLimits);
  ASSERT_FALSE(received.has_value());
  EXPECT_EQ(received.error().step, ExchangeStep::TooLarge);
}

// An orderly close before any byte is a success with an empty string; judging an empty reply is
// left to the callers.
TEST(Exchange, CloseWithoutAByteGivesNoBytes) {
  LoopbackServer server("");
  const auto received = exchange(server.port(), {"GET / HTTP/1.1\r\n\r\n"}, kLimits);
  ASSERT_TRUE(received.has_value());
  EXPECT_TRUE(received->empty());
}

// With the flag off, a reset after a full reply fails under the Read step with connection_reset,
// even though every byte arrived.
TEST(Exchange, ResetAfterDataFailsUnlessKept) {
  {
    LoopbackServer server("HTTP/1.1 200 OK\r\n\r\n{}", AfterReply::Reset);
    const auto received = exchange(server.port(), {"GET / HTTP/1.1\r\n\r\n"}, kLimits);
    ASSERT_FALSE(received.has_value());
    EXPECT_EQ(received.error().step, ExchangeStep::Read);
    EXPECT_TRUE(received.error().error.is(std::errc::connection_reset))
        << received.error().error.text;
  }
  {
    LoopbackServer server("HTTP/1.1 200 OK\r\n\r\n{}", AfterReply::Reset);
    const auto received = exchange(server.port(), {"GET / HTTP/1.1\r\n\r\n"}, kKeepOnReset);
    ASSERT_TRUE(received.has_value()) << received.error().error.text;
    EXPECT_EQ(*received, "HTTP/1.1 200 OK\r\n\r\n{}");
  }
}

// Keeping bytes on reset needs at least one byte; with none, the reset is still a Read failure.
TEST(Exchange, ResetBeforeFirstByteFailsEvenWhenKept) {
  LoopbackServer server("", AfterReply::Reset);
  const auto received = exchange(server.port(), {"GET / HTTP/1.1\r\n\r\n"}, kKeepOnReset);
  ASSERT_FALSE(received.has_value());
  EXPECT_EQ(received.error().step, ExchangeStep::Read);
}

// The reply stalls after an open brace under Hold, so the 300 ms read limit ends it; even a
// timeout must yield a non-empty error text.
TEST(Exchange, ReadLimitEndsAHangingReply) {
  LoopbackServer server("HTTP/1.1 200 OK\r\n\r\n{", AfterReply::Hold);
  const ExchangeLimits limits{5s, 300ms, 5s, true};
  const auto received = exchange(server.port(), {"GET / HTTP/1.1\r\n\r\n"}, limits);
  ASSERT_FALSE(received.has_value());
  EXPECT_EQ(received.error().step, ExchangeStep::Read);
  EXPECT_FALSE(received.error().error.text.empty());
}

TEST(Exchange, RefusedConnect) {
  const auto received =
      exchange(testing_support::unused_port().port(), {"GET / HTTP/1.1\r\n\r\n"}, kLimits);
  ASSERT_FALSE(received.has_value());
  EXPECT_EQ(received.error().step, ExchangeStep::Connect);
  EXPECT_TRUE(received.error().error.is(std::errc::connection_refused))
      << received.error().error.text;
}

// A zero connect duration is reported under the Connect step.
TEST(Exchange, ZeroLimitIsRefusedBeforeConnecting) {
  const ExchangeLimits zero{0s, 1s, 1s, false};
  const auto received = exchange(testing_support::unused_port().port(), {"x"}, zero);
  ASSERT_FALSE(received.has_value());
  EXPECT_EQ(received.error().step, ExchangeStep::Connect);
}

}  // namespace
}  // namespace nurv::http
