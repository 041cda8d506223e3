#pragma once
// Blocking HTTP/HTTPS client for the runtime setup: loopback requests to the model runtime and
// the installer download. The response body is handed to the caller piece by piece, never
// collected in memory.
//
// Time limit: by default the limit applies to every wait of an exchange (connecting, the
// response head, and each wait for the next piece of the body), so a long body that keeps
// flowing is never cut off, while a stalled one fails after the limit. A client made with
// `whole_exchange` gives each exchange the limit as its deadline instead: a peer that trickles
// its reply cannot hold the caller longer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace nurv::platform {

struct HttpHead {
  int status = 0;
  std::optional<std::uint64_t> content_length;  // the length the reply states for its body
};

enum class BodyFlow { Continue, Stop };

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string content_type;  // sent only when there is a body
  std::string body;
};

inline HttpRequest http_get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// on_head is called once, with the final reply after redirects, as soon as its head has arrived
// and before any piece of the body; on_body receives the body in pieces of at most
// HttpClientOptions::piece_size bytes. Either may return Stop to end the exchange early.
// should_stop is asked again and again while the exchange waits, whether or not anything
// arrives (at least about once a second); true ends the exchange as a stop.
struct HttpReceiver {
  std::function<BodyFlow(const HttpHead&)> on_head;
  std::function<BodyFlow(std::span<const char>)> on_body;
  std::function<bool()> should_stop;
};

// A body that ends before its stated length, or a chunked body without its last chunk, is a
// transport failure, never a complete reply.
struct HttpError {
  bool stopped = false;  // the receiver asked to stop; text is then empty
  std::string text;      // the client's own description of a transport failure or time-out
};

// The transport failure of a reply whose first line is no HTTP/1.x status line
// (http::is_status_line).
inline constexpr const char* kNoStatusLine = "the reply has no HTTP/1.x status line";

struct HttpClientOptions {
  std::string user_agent;
  std::chrono::seconds time_limit{30};
  std::size_t piece_size = 65536;
  bool whole_exchange = false;  // the limit bounds the whole exchange, not each wait
};

// One client, used from one thread at a time. Follows redirects; loopback addresses never go
// through a proxy.
class HttpClient {
 public:
  static std::expected<HttpClient, std::string> create(HttpClientOptions options);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  std::expected<void, HttpError> exchange(const HttpRequest& request, const HttpReceiver& receiver);

  struct Impl;

 private:
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The failure text of a body that ended after `received` bytes although its head stated a larger
// length ("the connection closed after 10 of 20 bytes of the reply"); none for a whole body.
std::optional<std::string> cut_short(const HttpHead& head, std::uint64_t received);

// "404 Not Found": the status number, a blank and its standard reason phrase; only the number
// when the status has no standard phrase.
std::string http_status_text(int status);

}  // namespace nurv::platform
