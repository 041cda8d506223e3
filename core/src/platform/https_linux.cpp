#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "http/status_line.hpp"
#include "platform/https.hpp"

namespace nurv::platform {

namespace {

using Clock = std::chrono::steady_clock;

bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// The state of one exchange, reached from libcurl's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  const HttpReceiver* receiver = nullptr;
  std::size_t piece_size = 65536;
  Clock::duration time_limit{};
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_uploaded = 0;
  // What the head of the reply being received says, started afresh at each status line.
  std::optional<std::uint64_t> stated_length;
  bool has_location = false;
  bool head_sent = false;
  bool stopped = false;
  bool timed_out = false;
  bool no_status_line = false;

  // Hands the final reply's head to the receiver; false when it asked to stop.
  bool send_head() {
    if (head_sent) return true;
    head_sent = true;
    HttpHead head;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    head.status = static_cast<int>(status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      head.content_length = static_cast<std::uint64_t>(length);
    } else {
      head.content_length = stated_length;  // known before libcurl takes it over
    }
    if (receiver->on_head && receiver->on_head(head) == BodyFlow::Stop) {
      stopped = true;
      return false;
    }
    return true;
  }
};

bool starts_with_name(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  return true;
}

std::optional<std::uint64_t> length_value(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
    value.remove_suffix(1);
  }
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error != std::errc() || end != value.data() + value.size() || value.empty()) {
    return std::nullopt;
  }
  return length;
}

// Each line of each reply's head. The head goes to the receiver at the blank line that ends the
// final reply's head, not with the first piece of the body, which may come much later (a
// check whose limit runs out before the body would miss a reply that did arrive).
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  transfer.last_activity = Clock::now();
  const std::string_view line(data, total);
  // libcurl takes some faulty HTTP/1 status lines (two blanks, a code run into the reason); an
  // HTTP/2 reply's line is its own, "HTTP/2 200".
  if (line.starts_with("HTTP/1.")) {
    std::string_view status_line = line;
    if (status_line.ends_with('\n')) status_line.remove_suffix(1);
    if (status_line.ends_with('\r')) status_line.remove_suffix(1);
    if (!http::is_status_line(status_line)) {
      transfer.no_status_line = true;
      return 0;
    }
  }
  if (line.starts_with("HTTP/")) {
    transfer.stated_length.reset();
    transfer.has_location = false;
  } else if (starts_with_name(line, "content-length:")) {
    transfer.stated_length = length_value(line.substr(15));
  } else if (starts_with_name(line, "location:")) {
    transfer.has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    const bool interim = status >= 100 && status <= 199;
    const bool followed = status >= 300 && status <= 399 && transfer.has_location;
    if (!interim && !followed && !transfer.send_head()) return 0;
  }
  return total;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  transfer.last_activity = Clock::now();
  if (!transfer.send_head()) return 0;
  std::size_t offset = 0;
  while (offset < total) {
    const std::size_t piece = std::min(transfer.piece_size, total - offset);
    if (transfer.receiver->on_body &&
        transfer.receiver->on_body({data + offset, piece}) == BodyFlow::Stop) {
      transfer.stopped = true;
      return 0;
    }
    offset += piece;
  }
  return total;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& transfer = *static_cast<Transfer*>(user);
  // Called about once a second even while nothing arrives, so a stop takes effect in time.
  if (transfer.receiver->should_stop && transfer.receiver->should_stop()) {
    transfer.stopped = true;
    return 1;
  }
  const auto now = Clock::now();
  if (uploaded != transfer.last_uploaded) {
    transfer.last_uploaded = uploaded;
    transfer.last_activity = now;
  }
  if (now - transfer.last_activity > transfer.time_limit) {
    transfer.timed_out = true;
    return 1;
  }
  return 0;
}

}  // namespace

struct HttpClient::Impl {
  CURL* curl = nullptr;
  HttpClientOptions options;
  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, std::string> HttpClient::create(HttpClientOptions options) {
  if (!curl_ready()) return std::unexpected(std::string("libcurl could not be initialised"));
  auto impl = std::make_unique<Impl>();
  impl->curl = curl_easy_init();
  if (!impl->curl) return std::unexpected(std::string("libcurl could not create a handle"));
  impl->options = std::move(options);
  impl->options.piece_size = std::clamp<std::size_t>(impl->options.piece_size, 1024, 512 * 1024);
  return HttpClient(std::move(impl));
}

std::expected<void, HttpError> HttpClient::exchange(const HttpRequest& request,
                                                    const HttpReceiver& receiver) {
  CURL* curl = impl_->curl;
  const auto& options = impl_->options;
  curl_easy_reset(curl);

  Transfer transfer;
  transfer.curl = curl;
  transfer.receiver = &receiver;
  transfer.piece_size = options.piece_size;
  transfer.time_limit = options.time_limit;
  transfer.last_activity = Clock::now();

  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  if (!request.body.empty() && !request.content_type.empty()) {
    headers = curl_slist_append(headers, ("Content-Type: " + request.content_type).c_str());
  }
  // A body that the server must wait for "100 Continue" before receiving only slows us down.
  headers = curl_slist_append(headers, "Expect:");

  const long limit_ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(options.time_limit).count());
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  // A proxy's answer to CONNECT is no reply of the server's.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::max(limit_ms, 1L));
  if (options.whole_exchange) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(limit_ms, 1L));
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(options.piece_size));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  }

  const CURLcode result = curl_easy_perform(curl);
  // A reply without a body reaches the receiver here.
  if (result == CURLE_OK && !transfer.stopped) transfer.send_head();
  curl_slist_free_all(headers);
  // Reset drops the pointers into this frame (error buffer, transfer state).
  curl_easy_reset(curl);

  if (transfer.stopped) return std::unexpected(HttpError{true, {}});
  if (transfer.no_status_line) return std::unexpected(HttpError{false, kNoStatusLine});
  if (transfer.timed_out) {
    return std::unexpected(HttpError{
        false,
        fmt::format("operation timed out: nothing received for {} s", options.time_limit.count())});
  }
  if (result != CURLE_OK) {
    std::string text = curl_easy_strerror(result);
    if (error_buffer[0] != '\0') text = fmt::format("{}: {}", text, error_buffer);
    return std::unexpected(HttpError{false, std::move(text)});
  }
  return {};
}

}  // namespace nurv::platform
