/*
 * Tests the request builders, which produce exact header bytes for status, revoke and chat, and
 * split_reply, which cuts a raw reply into status code text, a chunked flag and the body.
 * split_reply does not judge the code: it returns whatever text follows the version and one blank,
 * leaving numeric checks to the client's judges. Faults are ReplyFault values rather than strings,
 * so each caller words them its own way.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/reply.hpp"
#include "http/request.hpp"
#include "support/outcome.hpp"

namespace nurv::http {
namespace {

using nurv::testing::error_of;

TEST(Request, StatusBytes) {
  EXPECT_EQ(status_request(8080, "tok"),
            "GET /status HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nAuthorization: Bearer tok\r\n"
            "Connection: close\r\nAccept: application/json\r\n\r\n");
}

TEST(Request, RevokeBytes) {
  EXPECT_EQ(revoke_request(1, "abc"),
            "POST /revoke HTTP/1.1\r\nHost: 127.0.0.1:1\r\nAuthorization: Bearer abc\r\n"
            "Content-Length: 0\r\nConnection: close\r\nAccept: application/json\r\n\r\n");
}

// The body length is passed in, so the caller must measure the encoded body in bytes first; the
// head ends with the blank line and carries no body.
TEST(Request, ChatHeadBytes) {
  EXPECT_EQ(chat_request_head(65535, "t", 42),
            "POST /chat HTTP/1.1\r\nHost: 127.0.0.1:65535\r\nAuthorization: Bearer t\r\n"
            "Content-Type: application/json\r\nContent-Length: 42\r\nConnection: close\r\n"
            "Accept: application/json\r\n\r\n");
}

TEST(SplitReply, TakesStatusTextAndBody) {
  const auto parts = split_reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->status_code, "200");
  EXPECT_FALSE(parts->chunked);
  EXPECT_EQ(parts->body, "{}");
}

TEST(SplitReply, StatusLineForms) {
  // "HTTP/1.x" and one blank, then the code text up to a blank, a tab or the line's end:
  // anything else has no status code, however it would read to a person.
  struct Case {
    std::string received;
    std::optional<std::string> status;  // none: no status code
  };
  const auto no_code = std::nullopt;
  for (const Case& c : {
           // The version must be "HTTP/1." plus one digit, in upper case. A bare LF or a stray CR
           // ends the code text just as CRLF does.
           Case{"HTTP/1.1 204\r\n\r\n", "204"},
           Case{"HTTP/1.0 200 OK\r\n\r\n", "200"},
           Case{"HTTP/1.1 200\nX: y\r\n\r\n", "200"},
           Case{"HTTP/1.1 200  \xff\xfe reason\t\r\n\r\n", "200"},  // the reason is not read
           Case{"HTTP/1.1 999 \r\n\r\n", "999"},
           Case{"HTTP/1.1 +200 OK\r\n\r\n", "+200"},
           Case{"HTTP/1.1 0200 OK\r\n\r\n", "0200"},
           Case{"HTTP/1.1 20 OK\r\n\r\n", "20"},
           Case{"HTTP/1.1 200OK\r\n\r\n", "200OK"},
           Case{"HTTP/1.1  200 OK\r\n\r\n", no_code},
           Case{"HTTP/1.1\t200 OK\r\n\r\n", no_code},
           Case{"HTTP/1.1 200\tOK\r\n\r\n", "200"},
           Case{"  HTTP/1.1 \t 503   Service Unavailable\r\n\r\n", no_code},
           Case{"HTTP/1.1 200\r\r\n\r\n", "200"},
           Case{"X\xe2\x80\x83"
                "201\r\n\r\n",
                no_code},  // em space between the pieces
           Case{"\xff\xfe 200 OK\r\n\r\n{}", no_code},
           Case{"HTTP/1.1\xe3\x80\x80"
                "200\xe3\x80\x80OK\r\n\r\n{}",
                no_code},  // ideographic spaces around the code
           Case{"HTTP/1.1 \xe3\x80\x80"
                "200 OK\r\n\r\n",
                "\xe3\x80\x80"
                "200"},
           Case{"HTTP/1.1 200\xe3\x80\x80OK\r\n\r\n", "200\xe3\x80\x80OK"},
           Case{"HTTP/1.1 \xef\xbc\x92\xef\xbc\x90\xef\xbc\x90 OK\r\n\r\n",
                "\xef\xbc\x92\xef\xbc\x90\xef\xbc\x90"},  // full width, judged by each caller
           Case{"HTTP/1.1 2\xff"
                "0\r\n\r\n",
                "2\xef\xbf\xbd"
                "0"},  // invalid UTF-8 read as U+FFFD
           Case{"HTTP/2 200 OK\r\n\r\n", no_code},
           Case{"HTTP/1.10 200 OK\r\n\r\n", no_code},
           Case{"HTTP/1. 200 OK\r\n\r\n", no_code},
           Case{"http/1.1 200 OK\r\n\r\n", no_code},
           Case{"XTTP/1.1 200 OK\r\n\r\n", no_code},
           Case{"200 OK\r\n\r\n", no_code},
       }) {
    const auto parts = split_reply(c.received);
    if (c.status) {
      ASSERT_TRUE(parts.has_value()) << c.received;
      EXPECT_EQ(parts->status_code, *c.status) << c.received;
    } else {
      // parts->status_code is evaluated only when the assertion fails, that is, when parts holds a
      // value, so reading it here is defined.
      ASSERT_FALSE(parts.has_value()) << c.received << " gave " << parts->status_code;
      EXPECT_EQ(parts.error(), ReplyFault::NoStatusCode) << c.received;
    }
  }
}

// Only CRLF CRLF ends the head, so a bare LF LF is no terminator. The code is read only from the
// first line, never from a later header.
TEST(SplitReply, Faults) {
  EXPECT_EQ(error_of(split_reply("")), ReplyFault::NoHeaderEnd);
  EXPECT_EQ(error_of(split_reply("HTTP/1.1 200 OK\r\n")), ReplyFault::NoHeaderEnd);
  EXPECT_EQ(error_of(split_reply("HTTP/1.1 200 OK\n\n")), ReplyFault::NoHeaderEnd);
  EXPECT_EQ(error_of(split_reply("HTTP/1.1\r\n\r\n")), ReplyFault::NoStatusCode);
  EXPECT_EQ(error_of(split_reply("\r\n\r\nHTTP/1.1 200 OK")), ReplyFault::NoStatusCode);
  EXPECT_EQ(error_of(split_reply("HTTP/1.1\r\nX: 200\r\n\r\n")), ReplyFault::NoStatusCode);
}

// Only the first terminator counts; any later ones stay in the body.
TEST(SplitReply, BodyStartsAfterFirstHeaderEnd) {
  const auto parts = split_reply("HTTP/1.1 200\r\n\r\n\r\n\r\nrest");
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->body, "\r\n\r\nrest");
}

// The header name is matched without regard to case and must be followed directly by a colon.
// Chunked may stand anywhere in the comma list, in any case, and other headers that mention
// chunked are ignored.
TEST(SplitReply, ChunkedFlag) {
  struct Case {
    const char* header;
    bool chunked;
  };
  for (const Case& c : {
           Case{"Transfer-Encoding: chunked", true},
           Case{"TRANSFER-ENCODING: gzip, CHUNKED", true},
           Case{"transfer-encoding:chunked", true},
           Case{"Transfer-Encoding: gzip", false},
           Case{"Transfer-Encoding : chunked", false},
           Case{"X-Transfer-Encoding: chunked", false},
           Case{"X-Note: chunked", false},
       }) {
    const auto parts = split_reply(std::string("HTTP/1.1 200 OK\r\n") + c.header + "\r\n\r\n");
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->chunked, c.chunked) << c.header;
  }
  // The header names a coding only in the body: not chunked.
  EXPECT_FALSE(split_reply("HTTP/1.1 200\r\n\r\nTransfer-Encoding: chunked")->chunked);
  // The last head line counts as well.
  EXPECT_TRUE(split_reply("HTTP/1.1 200\r\nA: b\r\nTransfer-Encoding: chunked\r\n\r\n")->chunked);
}

}  // namespace
}  // namespace nurv::http
