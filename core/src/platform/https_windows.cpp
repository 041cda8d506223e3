// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "http/status_line.hpp"
#include "platform/https.hpp"
#include "platform/system_error.hpp"
#include "platform/wait_budget.hpp"
#include "platform/wide_text_windows.hpp"

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif
#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif

namespace nurv::platform {

namespace {

using Clock = std::chrono::steady_clock;

// WinHTTP's own error codes have their texts in winhttp.dll; the others in the system.
std::string winhttp_error_text(DWORD error) {
  wchar_t* buffer = nullptr;
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  HMODULE module = nullptr;
  if (error >= 12000 && error <= 12999) {  // the WinHTTP error range
    module = GetModuleHandleW(L"winhttp.dll");
    if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  const DWORD length =
      FormatMessageW(flags, module, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer) text = without_inserts(narrow(std::wstring_view(buffer, length)));
  if (buffer) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  // Wine reports a time-out as the socket's WSAETIMEDOUT, often without a text for it.
  if (error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT) text = "The operation timed out";
  if (text.empty()) text = "WinHTTP error";
  return fmt::format("{} (os error {})", text, error);
}

std::string last_error_text() {
  return winhttp_error_text(GetLastError());
}

struct Handle {
  HINTERNET value = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET handle) : value(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (value) WinHttpCloseHandle(value);
  }
  HINTERNET release() { return std::exchange(value, nullptr); }
};

int clamp_ms(std::chrono::milliseconds limit) {
  return static_cast<int>(std::clamp<long long>(limit.count(), 1, 0x7fffffff));
}

// With a deadline for the whole exchange, the next call's waits (`waits` of them, one after
// another) share the time that is left. False (with the time-out as the last error) once nothing
// is left.
bool limit_to_deadline(HINTERNET request, const std::optional<Clock::time_point>& deadline,
                       int waits = 1) {
  if (!deadline) return true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
  const auto limit = wait_limit(left, waits);
  if (!limit) {
    SetLastError(ERROR_WINHTTP_TIMEOUT);
    return false;
  }
  const int wait = clamp_ms(*limit);
  DWORD response_wait = static_cast<DWORD>(wait);
  WinHttpSetTimeouts(request, wait, wait, wait, wait);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_wait,
                   sizeof response_wait);
  return true;
}

enum class Outcome { Done, Stopped, TimedOut };

// One request's asynchronous operations, shared by the exchange, the thread that makes its
// WinHTTP calls and WinHTTP's callback. The calls are made on a thread of their own because Wine
// completes some of them in place, waiting on the connection, while the exchange must be able to
// leave at any moment (a stop, its time limit). After the exchange has left, that thread closes
// the handles once its call has returned, and WinHTTP may still complete an operation, so this
// outlives the exchange: the call thread and the request handle keep a share each (the handle
// until WinHTTP says that it is closing). What an operation reads or sends lives here too.
struct Pending {
  std::mutex mutex;
  std::condition_variable changed;
  std::function<BOOL()> call;  // the next call to make; captures nothing of the exchange's
  bool leaving = false;        // the exchange has left: close the handles, make no more calls
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  bool done = false;
  DWORD error = ERROR_SUCCESS;  // of the operation that completed
  DWORD count = 0;              // bytes available or read
  // A receive from the connection gave nothing: the server has closed it.
  std::atomic<bool> peer_closed{false};
  std::wstring headers;
  std::string body;
  std::vector<char> buffer;

  // Has the call thread start an operation; its completion comes through complete().
  void start(std::function<BOOL()> next) {
    std::lock_guard guard(mutex);
    done = false;
    error = ERROR_SUCCESS;
    count = 0;
    call = std::move(next);
    changed.notify_all();
  }

  void leave() {
    std::lock_guard guard(mutex);
    leaving = true;
    changed.notify_all();
  }

  void complete(DWORD result_error, DWORD result_count) {
    std::lock_guard guard(mutex);
    done = true;
    error = result_error;
    count = result_count;
    changed.notify_all();
  }

  // Waits for the operation to complete, asking the receiver whether to stop a few times a
  // second, whether or not anything arrives.
  Outcome await(const HttpReceiver& receiver, Clock::time_point until) {
    constexpr auto poll = std::chrono::milliseconds(200);
    for (;;) {
      {
        std::unique_lock guard(mutex);
        if (changed.wait_until(guard, std::min(Clock::now() + poll, until), [&] { return done; })) {
          return Outcome::Done;
        }
      }
      if (receiver.should_stop && receiver.should_stop()) return Outcome::Stopped;
      if (Clock::now() >= until) return Outcome::TimedOut;
    }
  }
};

// The call thread: makes each call the exchange asks for, until the exchange has left; then
// closes the handles, which cancels what is still under way.
void make_calls(const std::shared_ptr<Pending>& pending) {
  for (;;) {
    std::function<BOOL()> call;
    {
      std::unique_lock guard(pending->mutex);
      pending->changed.wait(guard, [&] { return pending->call || pending->leaving; });
      if (pending->leaving) break;
      call = std::exchange(pending->call, nullptr);
    }
    // A call that fails at once gets no completion from WinHTTP.
    if (!call()) pending->complete(GetLastError(), 0);
  }
  WinHttpCloseHandle(pending->request);
  WinHttpCloseHandle(pending->connection);
}

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  auto* share = reinterpret_cast<std::shared_ptr<Pending>*>(context);
  if (share == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:  // the handle's last call
      delete share;
      return;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      (*share)->complete(ERROR_SUCCESS, 0);
      return;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      (*share)->complete(ERROR_SUCCESS, *static_cast<const DWORD*>(info));
      return;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      (*share)->complete(ERROR_SUCCESS, length);
      return;
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
      if (info != nullptr && length >= sizeof(DWORD) && *static_cast<const DWORD*>(info) == 0) {
        (*share)->peer_closed = true;
      }
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const DWORD error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
      (*share)->complete(error != ERROR_SUCCESS ? error : ERROR_WINHTTP_INTERNAL_ERROR, 0);
      return;
    }
    default:
      return;
  }
}

// Routes the request's completions to `pending`, which the handle keeps until it closes.
bool watch(HINTERNET request, const std::shared_ptr<Pending>& pending) {
  auto* share = new std::shared_ptr<Pending>(pending);
  auto context = reinterpret_cast<DWORD_PTR>(share);
  if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
      WinHttpSetStatusCallback(request, on_status,
                               WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                   WINHTTP_CALLBACK_FLAG_HANDLES |
                                   WINHTTP_CALLBACK_FLAG_RECEIVE_RESPONSE,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    const DWORD error = GetLastError();
    delete share;  // no closing notice will come for it
    SetLastError(error);
    return false;
  }
  return true;
}

// A header of the reply, read at whatever length it has; nothing when the reply has none.
std::optional<std::wstring> header_text(HINTERNET request, DWORD header) {
  DWORD size = 0;  // in bytes; asked for first
  if (WinHttpQueryHeaders(request, header, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                          &size, WINHTTP_NO_HEADER_INDEX) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return std::nullopt;
  }
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, header, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));  // the size written, without the terminating null
  return text;
}

// Whether the reply's first line, as received, is an HTTP/1.x status line. A character beyond
// ASCII counts as one that no status line holds.
bool has_status_line(HINTERNET request) {
  const auto raw = header_text(request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
  if (!raw) return false;
  std::string line;
  for (const wchar_t c : *raw) {
    if (c == L'\r' || c == L'\n') break;
    line += c < 0x80 ? static_cast<char>(c) : '\x7f';
  }
  return http::is_status_line(line);
}

// Whether the reply's body comes in chunks; a long list of codings still names the chunked one.
bool names_chunked(HINTERNET request) {
  auto text = header_text(request, WINHTTP_QUERY_TRANSFER_ENCODING);
  if (!text) return false;
  for (auto& c : *text) c = static_cast<wchar_t>(std::towlower(c));
  return text->find(L"chunked") != std::wstring::npos;
}

// The reply's stated length, when it states one as a plain number.
std::optional<std::uint64_t> stated_length(HINTERNET request) {
  const auto text = header_text(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (!text) return std::nullopt;
  wchar_t* end = nullptr;
  const unsigned long long length = std::wcstoull(text->c_str(), &end, 10);
  if (end == text->c_str() || *end != L'\0') return std::nullopt;
  return length;
}

bool is_loopback_host(const std::wstring& host) {
  return host == L"127.0.0.1" || host == L"localhost" || host == L"[::1]" || host == L"::1";
}

}  // namespace

struct HttpClient::Impl {
  HINTERNET session = nullptr;
  HttpClientOptions options;
  ~Impl() {
    if (session) WinHttpCloseHandle(session);
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, std::string> HttpClient::create(HttpClientOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->options.piece_size = std::clamp<std::size_t>(impl->options.piece_size, 1024, 512 * 1024);
  const std::wstring agent = widen(impl->options.user_agent);
  // Asynchronous, so that a wait can be left whether or not anything arrives.
  impl->session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!impl->session) {
    // Older systems know no automatic proxy; fall back to the configured one.
    impl->session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  }
  if (!impl->session) return std::unexpected(last_error_text());

  const auto limit_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(impl->options.time_limit).count();
  const int timeout = static_cast<int>(std::clamp<long long>(limit_ms, 1, 0x7fffffff));
  if (!WinHttpSetTimeouts(impl->session, timeout, timeout, timeout, timeout)) {
    return std::unexpected(last_error_text());
  }
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(impl->session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(impl->session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  return HttpClient(std::move(impl));
}

std::expected<void, HttpError> HttpClient::exchange(const HttpRequest& request,
                                                    const HttpReceiver& receiver) {
  const auto fail = [] { return std::unexpected(HttpError{false, last_error_text()}); };
  const auto& options = impl_->options;
  const std::chrono::milliseconds limit = options.time_limit;
  std::optional<Clock::time_point> deadline;
  if (options.whole_exchange) deadline = Clock::now() + limit;

  std::wstring url = widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return fail();
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  Handle connection(WinHttpConnect(impl_->session, host.c_str(), parts.nPort, 0));
  if (!connection.value) return fail();
  const std::wstring method = widen(request.method);
  Handle handle(WinHttpOpenRequest(connection.value, method.c_str(), path.c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   secure ? WINHTTP_FLAG_SECURE : 0));
  if (!handle.value) return fail();
  auto pending = std::make_shared<Pending>();
  if (!watch(handle.value, pending)) return fail();
  // The wait for the reply's head has a limit of its own. Windows derives it from the receive
  // timeout, Wine does not: set it explicitly, or a server that never answers blocks for ever.
  DWORD response_limit = static_cast<DWORD>(clamp_ms(limit));
  WinHttpSetOption(handle.value, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_limit,
                   sizeof response_limit);
  if (is_loopback_host(host)) {
    WINHTTP_PROXY_INFO direct{};
    direct.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    WinHttpSetOption(handle.value, WINHTTP_OPTION_PROXY, &direct, sizeof direct);
  }

  if (!request.body.empty() && !request.content_type.empty()) {
    pending->headers = L"Content-Type: " + widen(request.content_type) + L"\r\n";
  }
  pending->body = request.body;
  pending->buffer.resize(options.piece_size);

  // From here on the call thread owns the handles and closes them once the exchange has left.
  try {
    std::thread([pending] { make_calls(pending); }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(
        HttpError{false, fmt::format("cannot start a thread for the request: {}", error.what())});
  }
  const HINTERNET request_handle = handle.release();
  pending->request = request_handle;
  pending->connection = connection.release();
  struct Leave {
    Pending& pending;
    ~Leave() { pending.leave(); }
  } leave{*pending};

  // Each step has the call thread start an operation and waits for its completion, for `waits`
  // waits of the limit (or up to the deadline), asking the receiver whether to stop meanwhile.
  const auto step = [&](std::function<BOOL()> call,
                        int waits = 1) -> std::expected<DWORD, HttpError> {
    if (receiver.should_stop && receiver.should_stop()) {
      return std::unexpected(HttpError{true, {}});
    }
    if (!limit_to_deadline(request_handle, deadline, waits)) return fail();
    pending->start(std::move(call));
    const auto until = deadline ? *deadline : Clock::now() + limit * waits;
    switch (pending->await(receiver, until)) {
      case Outcome::Stopped:
        return std::unexpected(HttpError{true, {}});
      case Outcome::TimedOut:
        return std::unexpected(HttpError{false, winhttp_error_text(ERROR_WINHTTP_TIMEOUT)});
      case Outcome::Done:
        break;
    }
    if (pending->error != ERROR_SUCCESS) {
      return std::unexpected(HttpError{false, winhttp_error_text(pending->error)});
    }
    return pending->count;
  };

  // The calls capture only values and what `pending` owns: the exchange may have left while one
  // runs. Sending resolves the name, connects and sends the request: three waits in one call.
  const DWORD body_size = static_cast<DWORD>(pending->body.size());
  const wchar_t* headers =
      pending->headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : pending->headers.c_str();
  const DWORD headers_size = pending->headers.empty() ? 0 : static_cast<DWORD>(-1);
  void* body = pending->body.empty() ? WINHTTP_NO_REQUEST_DATA : pending->body.data();
  auto sent = step(
      [=] {
        return WinHttpSendRequest(request_handle, headers, headers_size, body, body_size, body_size,
                                  0);
      },
      3);
  if (!sent) return std::unexpected(sent.error());
  auto received_head = step([=] { return WinHttpReceiveResponse(request_handle, nullptr); });
  if (!received_head) return std::unexpected(received_head.error());

  HttpHead head;
  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!WinHttpQueryHeaders(request_handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return fail();
  }
  head.status = static_cast<int>(status);
  // WinHTTP reads a status code after the first blank, whatever comes before it.
  if (!has_status_line(request_handle)) return std::unexpected(HttpError{false, kNoStatusLine});
  head.content_length = stated_length(request_handle);
  if (receiver.on_head && receiver.on_head(head) == BodyFlow::Stop) {
    return std::unexpected(HttpError{true, {}});
  }

  const bool chunked = names_chunked(request_handle);
  pending->peer_closed = false;
  std::uint64_t body_bytes = 0;
  for (;;) {
    // Wait for the next data, then read only what has arrived: a read of the whole buffer would
    // wait until the buffer is full, however slowly the body comes.
    auto available = step([=] { return WinHttpQueryDataAvailable(request_handle, nullptr); });
    if (!available) return std::unexpected(available.error());
    if (*available == 0) break;  // the end of the body, or of the connection
    const DWORD wanted = std::min(*available, static_cast<DWORD>(pending->buffer.size()));
    auto received = step([=, buffer = pending->buffer.data()] {
      return WinHttpReadData(request_handle, buffer, wanted, nullptr);
    });
    if (!received) return std::unexpected(received.error());
    if (*received == 0) break;
    body_bytes += *received;
    if (receiver.on_body &&
        receiver.on_body({pending->buffer.data(), *received}) == BodyFlow::Stop) {
      return std::unexpected(HttpError{true, {}});
    }
  }
  // WinHTTP ends a body quietly when the connection closes before its stated length, or before
  // the last chunk: a chunked body ends with its last chunk, never with the connection.
  if (const auto cut = cut_short(head, body_bytes)) return std::unexpected(HttpError{false, *cut});
  if (chunked && pending->peer_closed) {
    return std::unexpected(
        HttpError{false, "the connection closed before the last chunk of the reply"});
  }
  return {};
}

}  // namespace nurv::platform
