#include "platform/https.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "http/loopback_server.hpp"
#include "platform/wait_budget.hpp"
#include "test_runtime.hpp"

namespace nurv::platform {
namespace {

namespace fs = std::filesystem;

struct Received {
  std::optional<HttpHead> head;
  std::string body;
  std::size_t pieces = 0;
  std::size_t largest_piece = 0;
};

HttpReceiver collect(Received& received) {
  HttpReceiver receiver;
  receiver.on_head = [&](const HttpHead& head) {
    EXPECT_FALSE(received.head.has_value()) << "head given twice";
    received.head = head;
    return BodyFlow::Continue;
  };
  receiver.on_body = [&](std::span<const char> piece) {
    EXPECT_TRUE(received.head.has_value()) << "body before head";
    received.body.append(piece.data(), piece.size());
    ++received.pieces;
    received.largest_piece = std::max(received.largest_piece, piece.size());
    return BodyFlow::Continue;
  };
  return receiver;
}

HttpClient client(std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto made = HttpClient::create({"NURV-Worker/0.1.0", limit, 65'536});
  EXPECT_TRUE(made.has_value());
  return std::move(*made);
}

class HttpDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = fs::temp_directory_path() /
            ("nurv-https-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::ofstream out(file_, std::ios::binary);
    for (std::size_t i = 0; i < content_size; ++i) {
      const char byte = static_cast<char>((i * 7919) % 251);
      content_ += byte;
    }
    out << content_;
  }
  void TearDown() override { fs::remove(file_); }

  test::TestRuntimeOptions options() {
    test::TestRuntimeOptions options;
    options.download_file = file_;
    return options;
  }

  static constexpr std::size_t content_size = 1'000'003;
  fs::path file_;
  std::string content_;
};

TEST_F(HttpDownload, BodyArrivesInPiecesOfAtMost64KiBWithItsStatedLength) {
  test::TestRuntime server(options());
  Received received;
  ASSERT_TRUE(client().exchange(http_get(server.url("/download/x")), collect(received)));
  ASSERT_TRUE(received.head);
  EXPECT_EQ(received.head->status, 200);
  EXPECT_EQ(received.head->content_length, content_size);
  EXPECT_EQ(received.body, content_);
  EXPECT_LE(received.largest_piece, 65'536u);
  EXPECT_GT(received.pieces, 1u);
  EXPECT_EQ(server.user_agents(), std::vector<std::string>{"NURV-Worker/0.1.0"});
}

TEST_F(HttpDownload, ChunkedBodyStatesNoLength) {
  auto chunked = options();
  chunked.download_states_length = false;
  test::TestRuntime server(chunked);
  Received received;
  ASSERT_TRUE(client().exchange(http_get(server.url("/download/x")), collect(received)));
  EXPECT_EQ(received.head->content_length, std::nullopt);
  EXPECT_EQ(received.body, content_);
}

TEST_F(HttpDownload, ReceiverCanStopAfterTheFirstPiece) {
  test::TestRuntime server(options());
  std::size_t pieces = 0;
  HttpReceiver receiver;
  receiver.on_body = [&](std::span<const char>) {
    ++pieces;
    return BodyFlow::Stop;
  };
  auto result = client().exchange(http_get(server.url("/download/x")), receiver);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().stopped);
  EXPECT_EQ(pieces, 1u);
}

// A client that reads the first 64 KiB of a download and leaves while the server is still
// sending. Gives what went wrong, or nothing.
std::string leave_mid_download(std::uint16_t port) {
  const test::os::Socket client = test::os::connect_loopback(port);
  if (client == test::os::kNoSocket) return "cannot connect: " + test::os::last_error_text();
  std::string failure;
  if (!test::os::send_all(client, "GET /download/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
    failure = "cannot send the request: " + test::os::last_error_text();
  }
  std::vector<char> buffer(16'384);
  std::size_t received = 0;
  while (failure.empty() && received < 65'536) {
    const long got = test::os::receive_some(client, buffer.data(), buffer.size());
    if (got <= 0) failure = "the download ended after " + std::to_string(received) + " bytes";
    if (got > 0) received += static_cast<std::size_t>(got);
  }
  test::os::close(client);
  return failure;
}

TEST_F(HttpDownload, TheServerStopsPromptlyAfterAClientLeftMidDownload) {
  // The server's send to a client that left must end, or stopping the server would wait for it
  // for ever. Under Wine one now and then does not, so forty clients leave, one after another,
  // each from a server of its own, which then stops while the next client downloads. The
  // download is far larger than what a connection buffers, so that each server is in the middle
  // of a send when its client leaves.
  auto large = options();
  large.download_file += ".large";
  std::ofstream(large.download_file, std::ios::binary).close();
  fs::resize_file(large.download_file, std::uintmax_t{64} << 20);
  struct Remove {
    fs::path file;
    ~Remove() {
      std::error_code ignored;
      fs::remove(file, ignored);
    }
  } remove{large.download_file};
  std::vector<std::future<void>> stops;
  for (int round = 0; round < 40; ++round) {
    auto server = std::make_unique<test::TestRuntime>(large);
    EXPECT_EQ(leave_mid_download(server->port()), "") << "round " << round;
    auto stopped = std::make_shared<std::promise<void>>();
    stops.push_back(stopped->get_future());
    // Detached: a server that cannot stop is left to the end of the process.
    std::thread([server = std::move(server), stopped]() mutable {
      server.reset();
      stopped->set_value();
    }).detach();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int waiting = 0;
  for (auto& stop : stops) waiting += stop.wait_until(deadline) != std::future_status::ready;
  EXPECT_EQ(waiting, 0) << "servers whose stop waits for a send to the client that left";
}

TEST(Http, RedirectsAreFollowedAndTheHeadIsTheFinalReply) {
  test::TestRuntime server;
  Received received;
  ASSERT_TRUE(client().exchange(http_get(server.url("/redirect")), collect(received)));
  EXPECT_EQ(received.head->status, 200);
  EXPECT_EQ(received.body, R"({"version":"0.40.16"})");
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET /redirect", "GET /api/version"}));
}

TEST(Http, ErrorStatusIsAReplyNotAFailure) {
  test::TestRuntime server;
  Received received;
  ASSERT_TRUE(client().exchange(http_get(server.url("/nothing")), collect(received)));
  EXPECT_EQ(received.head->status, 404);
}

TEST(Http, PostSendsBodyAndContentType) {
  test::TestRuntime server;
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/api/pull");
  request.content_type = "application/json";
  request.body = R"({"name":"nothing:latest","stream":true})";
  Received received;
  ASSERT_TRUE(client().exchange(request, collect(received)));
  EXPECT_EQ(server.request_bodies(), std::vector<std::string>{request.body});
  EXPECT_NE(received.body.find("file does not exist"), std::string::npos);
}

TEST(Http, ConnectionFailureIsATransportErrorWithText) {
  const test::os::ReservedPort nobody;  // nothing listens there
  Received received;
  auto result = client().exchange(
      http_get("http://127.0.0.1:" + std::to_string(nobody.port()) + "/"), collect(received));
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().stopped);
  EXPECT_FALSE(result.error().text.empty());
  EXPECT_FALSE(received.head);
}

TEST(Http, AReplyWhoseFirstLineIsNoStatusLineIsATransportFailure) {
  testing_support::LoopbackServer server("\xff\xfe 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  Received received;
  auto result = client().exchange(
      http_get("http://127.0.0.1:" + std::to_string(server.port()) + "/api/version"),
      collect(received));
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().stopped);
  EXPECT_FALSE(received.head);
#ifdef _WIN32
  EXPECT_EQ(result.error().text, kNoStatusLine);  // libcurl refuses it with its own text
#endif
}

TEST(Http, ServerThatNeverAnswersFailsAfterTheTimeLimit) {
  test::TestRuntime server;
  Received received;
  auto result =
      client(std::chrono::seconds(1)).exchange(http_get(server.url("/stall")), collect(received));
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().stopped);
  EXPECT_NE(result.error().text.find("timed out"), std::string::npos) << result.error().text;
}

TEST(Http, WholeExchangeLimitEndsAReplyThatTrickles) {
  for (const bool endless_head : {true, false}) {
    SCOPED_TRACE(endless_head ? "endless head" : "endless body");
    // Windows bounds the wait for the whole head (WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT);
    // Wine applies that limit to each read of the head only.
    if (endless_head && test::os::under_wine()) continue;
    test::TestRuntimeOptions options;
    options.trickle_targets = {"/api/tags"};
    options.trickle_head = endless_head;
    test::TestRuntime server(options);
    auto made = HttpClient::create({.user_agent = "NURV-Worker/0.1.0",
                                    .time_limit = std::chrono::seconds(1),
                                    .whole_exchange = true});
    ASSERT_TRUE(made);
    auto exchange = std::async(std::launch::async, [&] {
      Received received;
      return made->exchange(http_get(server.url("/api/tags")), collect(received));
    });
    const bool ended = exchange.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    server.stop();  // lets a hanging exchange end, so that the test can go on
    const auto result = exchange.get();
    EXPECT_TRUE(ended) << "the exchange outlived its deadline";
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().stopped);
    EXPECT_NE(result.error().text.find("timed out"), std::string::npos) << result.error().text;
  }
}

TEST(Http, WholeExchangeLimitSpansConnectingAndSending) {
  // A listener whose queue is full: the client's connection is taken only once the server makes
  // room, well into the exchange. The server then never reads the request, whose body is far
  // larger than what the connection buffers.
  std::uint16_t port = 0;
  const test::os::Socket listener = test::os::listen_loopback(0, 0, port);
  ASSERT_NE(listener, test::os::kNoSocket) << test::os::last_error_text();
  const test::os::Socket filler = test::os::connect_loopback(port);
  ASSERT_NE(filler, test::os::kNoSocket) << test::os::last_error_text();
  constexpr auto kLimit = std::chrono::seconds(4);
  auto made = HttpClient::create(
      {.user_agent = "NURV-Worker/0.1.0", .time_limit = kLimit, .whole_exchange = true});
  ASSERT_TRUE(made);
  HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/pull";
  request.content_type = "application/octet-stream";
  request.body.assign(std::size_t{64} << 20, 'x');
  auto exchange =
      std::async(std::launch::async, [&] { return made->exchange(request, HttpReceiver{}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const test::os::Socket taken = test::os::accept_connection(listener);
  // The client connects no earlier than this: a deadline given again to the sending step ends a
  // whole limit after it, however busy the machine, while the exchange's own deadline ends
  // 2.5 s before that unless the machine delays it by as much.
  const auto room_made = std::chrono::steady_clock::now();
  const bool ended = exchange.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  const auto after_room = std::chrono::steady_clock::now() - room_made;
  test::os::close(taken);
  test::os::close(filler);
  test::os::close(listener);  // lets a hanging exchange end, so that the test can go on
  const auto result = exchange.get();
  ASSERT_TRUE(ended) << "the exchange hangs";
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().stopped);
  EXPECT_LT(after_room, kLimit)
      << "the sending step had a limit of its own: the exchange ended "
      << std::chrono::duration_cast<std::chrono::milliseconds>(after_room).count()
      << " ms after the connection could be made";
}

TEST(Http, TheHeadReachesTheReceiverBeforeABodyThatIsLate) {
  test::TestRuntimeOptions options;
  options.version_body_delay = std::chrono::seconds(4);
  test::TestRuntime server(options);
  auto made = HttpClient::create({.user_agent = "NURV-Worker/0.1.0",
                                  .time_limit = std::chrono::seconds(2),
                                  .whole_exchange = true});
  ASSERT_TRUE(made);
  std::optional<HttpHead> head;
  HttpReceiver receiver;
  receiver.on_head = [&](const HttpHead& arrived) {
    head = arrived;
    return BodyFlow::Stop;
  };
  const auto result = made->exchange(http_get(server.url("/api/version")), receiver);
  ASSERT_TRUE(head) << (result ? std::string("no head") : result.error().text);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->content_length, 21u);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().stopped);
}

TEST_F(HttpDownload, AStopIsSeenWhetherOrNotBytesArrive) {
  struct Case {
    const char* name;
    test::TestRuntimeOptions options;
    const char* target;
    bool head_arrives;
  };
  auto stalled = options();
  stalled.download_end = test::ReplyEnd::Stall;
  auto silent = options();
  silent.silent_targets = {"/download/x"};
  auto stalled_pull = options();
  stalled_pull.pull_lines =
      std::vector<std::string>{"{\"status\":\"one\"}\n", "{\"status\":\"two\"}\n"};
  stalled_pull.pull_end = test::ReplyEnd::Stall;
  for (const auto& [name, server_options, target, head_arrives] : {
           Case{"a body that stalls", stalled, "/download/x", true},
           Case{"no head at all", silent, "/download/x", false},
           Case{"a line stream that stalls", stalled_pull, "/api/pull", true},
       }) {
    SCOPED_TRACE(name);
    test::TestRuntime server(server_options);
    std::atomic<bool> stop{false};
    std::atomic<bool> head_seen{false};
    HttpReceiver receiver;
    receiver.on_head = [&](const HttpHead&) {
      head_seen = true;
      return BodyFlow::Continue;
    };
    receiver.should_stop = [&] { return stop.load(); };
    HttpRequest request = http_get(server.url(target));
    if (std::string_view(target) == "/api/pull") {
      request.method = "POST";
      request.content_type = "application/json";
      request.body = R"({"name":"qrb5:latest","stream":true})";
    }
    auto exchange = std::async(std::launch::async, [&] {
      return client(std::chrono::seconds(600)).exchange(request, receiver);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (head_arrives && !head_seen && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(head_seen.load(), head_arrives);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into the silence
    stop = true;
    const bool ended = exchange.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    server.stop();  // lets a hanging exchange end, so that the test can go on
    const auto result = exchange.get();
    EXPECT_TRUE(ended) << "the stop was not seen while nothing arrived";
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().stopped) << result.error().text;
  }
}

TEST_F(HttpDownload, ABodyCutShortIsATransportFailure) {
  struct Case {
    const char* name;
    bool states_length;
    std::string coding;            // the Transfer-Encoding of a chunked reply
    bool body_passed;              // the body's bytes reach the receiver as sent
    std::size_t length_width = 0;  // the stated length's digits, zero-padded to this
  };
  const Case cases[] = {
      {"shorter than its stated length", true, "chunked", true},
      // Longer than a small buffer for the header holds.
      {"shorter than a length stated with many leading zeros", true, "chunked", true, 48},
      {"chunked, without its end", false, "chunked", true},
      // Longer than a small buffer for the header holds. A client that does not take the list
      // apart may refuse the reply at once, or pass its bytes on with the chunks' size lines.
      {"chunked after a long list of codings, without its end", false,
       "identity, identity, identity, identity, identity, identity, identity, identity, chunked",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cut = options();
    cut.download_states_length = c.states_length;
    cut.download_coding = c.coding;
    cut.download_length_width = c.length_width;
    cut.download_end = test::ReplyEnd::Cut;
    cut.download_end_after = 100'000;
    test::TestRuntime server(cut);
    Received received;
    const auto result = client().exchange(http_get(server.url("/download/x")), collect(received));
    if (c.body_passed) {
      EXPECT_EQ(received.body, content_.substr(0, 100'000));
    }
    ASSERT_FALSE(result) << "a cut body taken as a whole one";
    EXPECT_FALSE(result.error().stopped);
    EXPECT_FALSE(result.error().text.empty());
  }
}

TEST(CutShort, ABodyShorterThanItsStatedLength) {
  struct Case {
    int status;
    std::optional<std::uint64_t> length;
    std::uint64_t received;
    std::optional<std::string> text;
  };
  for (const auto& [status, length, received, text] : std::vector<Case>{
           {200, 20, 10, "the connection closed after 10 of 20 bytes of the reply"},
           {404, 5, 0, "the connection closed after 0 of 5 bytes of the reply"},
           {200, 20, 20, std::nullopt},
           {200, std::nullopt, 3, std::nullopt},
           {204, 20, 0, std::nullopt},  // replies that never carry a body
           {304, 20, 0, std::nullopt},
       }) {
    HttpHead head;
    head.status = status;
    head.content_length = length;
    EXPECT_EQ(cut_short(head, received), text) << status << " " << received;
  }
}

TEST(WaitLimit, WaitsInARowShareWhatIsLeftAndNoneIsUnlimited) {
  using std::chrono::milliseconds;
  struct Case {
    milliseconds left;
    int waits;
    std::optional<milliseconds> limit;
  };
  for (const auto& [left, waits, limit] : std::vector<Case>{
           {milliseconds(2000), 1, milliseconds(2000)},
           {milliseconds(2000), 3, milliseconds(666)},
           {milliseconds(3), 3, milliseconds(1)},
           {milliseconds(2), 3, std::nullopt},  // a limit of 0 would be none at all
           {milliseconds(0), 1, std::nullopt},
           {milliseconds(-40), 1, std::nullopt},
       }) {
    SCOPED_TRACE(std::to_string(left.count()) + " ms over " + std::to_string(waits));
    EXPECT_EQ(wait_limit(left, waits), limit);
    if (limit) {
      EXPECT_LE(*limit * waits, left);
    }
  }
}

TEST(HttpStatusText, NumberAndStandardReasonPhrase) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
  EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
  EXPECT_EQ(http_status_text(299), "299");
}

}  // namespace
}  // namespace nurv::platform
