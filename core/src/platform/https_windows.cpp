// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/https.hpp"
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
  if (length > 0 && buffer) text = narrow(std::wstring_view(buffer, length));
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
};

int clamp_ms(std::chrono::milliseconds limit) {
  return static_cast<int>(std::clamp<long long>(limit.count(), 1, 0x7fffffff));
}

// With a deadline for the whole exchange, the next call's waits (`waits` of them, one after
// another) share the time that is left. False (with the time-out as the last error) once nothing
// is left.
bool limit_to_deadline(HINTERNET request,
                       const std::optional<std::chrono::steady_clock::time_point>& deadline,
                       int waits = 1) {
  if (!deadline) return true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *deadline - std::chrono::steady_clock::now());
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
  impl->session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!impl->session) {
    // Older systems know no automatic proxy; fall back to the configured one.
    impl->session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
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
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.whole_exchange) deadline = std::chrono::steady_clock::now() + limit;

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

  std::wstring headers;
  if (!request.body.empty() && !request.content_type.empty()) {
    headers = L"Content-Type: " + widen(request.content_type) + L"\r\n";
  }
  void* body =
      request.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data());
  const DWORD body_size = static_cast<DWORD>(request.body.size());
  // Sending resolves the name, connects and sends the request: three waits in one call.
  if (!limit_to_deadline(handle.value, deadline, 3)) return fail();
  if (!WinHttpSendRequest(
          handle.value, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
          headers.empty() ? 0 : static_cast<DWORD>(-1), body, body_size, body_size, 0)) {
    return fail();
  }
  if (!limit_to_deadline(handle.value, deadline) ||
      !WinHttpReceiveResponse(handle.value, nullptr)) {
    return fail();
  }

  HttpHead head;
  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!WinHttpQueryHeaders(handle.value, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return fail();
  }
  head.status = static_cast<int>(status);
  wchar_t length_text[32] = {};
  DWORD length_size = sizeof length_text;
  if (WinHttpQueryHeaders(handle.value, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                          length_text, &length_size, WINHTTP_NO_HEADER_INDEX)) {
    wchar_t* end = nullptr;
    const unsigned long long length = std::wcstoull(length_text, &end, 10);
    if (end != length_text && *end == L'\0') head.content_length = length;
  }
  if (receiver.on_head && receiver.on_head(head) == BodyFlow::Stop) {
    return std::unexpected(HttpError{true, {}});
  }

  std::vector<char> buffer(options.piece_size);
  for (;;) {
    // Wait for the next data, then read only what has arrived: a read of the whole buffer would
    // wait until the buffer is full, however slowly the body comes.
    DWORD available = 0;
    if (!limit_to_deadline(handle.value, deadline) ||
        !WinHttpQueryDataAvailable(handle.value, &available)) {
      return fail();
    }
    if (available == 0) break;  // the end of the body
    DWORD received = 0;
    if (!WinHttpReadData(handle.value, buffer.data(),
                         std::min(available, static_cast<DWORD>(buffer.size())), &received)) {
      return fail();
    }
    if (received == 0) break;
    if (receiver.on_body && receiver.on_body({buffer.data(), received}) == BodyFlow::Stop) {
      return std::unexpected(HttpError{true, {}});
    }
  }
  return {};
}

}  // namespace nurv::platform
