// The web view of a window on Windows: the WebView2 runtime, reached through WebView2Loader.dll
// beside the program (loaded by its full path, so no other folder can supply it).
//
// The page is served from the asset table on the origin https://nurv.localhost through
// WebResourceRequested. `window.__NURV__.invoke` is a script added at document creation
// (webview2_page.hpp); it posts {"id", "doc", "cmd", "args"} with chrome.webview.postMessage and
// receives the answer {"id", "doc", "ok", "value"} as a web message. Messages from any other
// document are ignored, and an answer goes only to the document that made the call.
//
// When the page's render process ends, or is reported unresponsive for long (30 s of reports
// without a long gap; NURV_TEST_UNRESPONSIVE_MS for tests), the window opens its start page again
// (not whatever address the web view holds, which may be one the navigation gate refuses); a
// renderer that is busy for a while and then answers again keeps its document. When the browser
// process ends, the environment and the web views are built again. Both share one bound
// (page_recovery.hpp): a few recoveries within a spell, each after a longer pause than the one
// before. A recovery has shown the page again only once the page it opened has answered: it went
// half the renderer's limit without being reported unresponsive; a renderer that never answers
// again is thus given up within the bound. Only reports since the window's renderer or web view
// was last replaced count. Past the bound the page is given up: the web views are closed and each
// window shows a plain text instead (or draws it itself when no text window can be made), while
// the worker and the tray go on. A failure that comes while a recovery waits to run is served by
// it; one that comes during a rebuild, or a rebuild that fails, asks for another.
//
// Building waits for the runtime's completions in nested loops (`pump_until`). A wait ends when
// the application is asked to exit, or after a time limit (60 s; NURV_TEST_WAIT_LIMIT_MS for
// tests). Recovery never runs inside such a wait: it runs from a timer (or, when no timer can be
// set, from the loop's queue at once), and one that comes due while a wait is on the stack is put
// off until none is. A build holds its own references to what it builds and checks after each
// wait that they are still current.

#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "assets/assets.hpp"
#include "platform/current_exe.hpp"
#include "platform/system_error.hpp"
#include "platform/wide_text_windows.hpp"
#include "shell/app_windows.hpp"
#include "shell/page_address.hpp"
#include "shell/page_calls.hpp"
#include "shell/page_recovery.hpp"
#include "shell/webview2_page.hpp"

namespace nurv::shell {
namespace {

using namespace std::chrono_literals;
using platform::narrow;
using platform::widen;

constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";
constexpr std::string_view kPageRoot = kWebView2PageRoot;
constexpr wchar_t kPageFilter[] = L"https://nurv.localhost/*";

constexpr UINT_PTR kRecoveryTimer = 1;  // on the message window
constexpr std::chrono::milliseconds kWaitLimit = 60s;

using CreateEnvironment = decltype(&CreateCoreWebView2EnvironmentWithOptions);
using BrowserVersion = decltype(&GetAvailableCoreWebView2BrowserVersionString);

struct Loader {
  CreateEnvironment create_environment = nullptr;
  BrowserVersion browser_version = nullptr;
};

std::string hresult_text(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer) {
    text = platform::without_inserts(narrow(std::wstring_view(buffer, length)));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
      text.pop_back();
    }
  }
  if (buffer) LocalFree(buffer);
  return text.empty() ? std::string("error ") + code : text + " (" + code + ")";
}

std::string take_text(LPWSTR text) {
  if (!text) return {};
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

std::expected<Loader, std::string> load_loader() {
  auto exe = platform::current_exe_path();
  if (!exe) return std::unexpected("cannot locate the program: " + exe.error().text);
  const std::filesystem::path path = exe->parent_path() / kLoaderName;
  // Kept loaded for the whole run: the web view's objects live in it. This one file by its full
  // path; what it needs itself comes from the system folder only.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) {
    const DWORD error = GetLastError();
    return std::unexpected("cannot load " + narrow(path.wstring()) + ": " +
                           hresult_text(HRESULT_FROM_WIN32(error)));
  }
  Loader loader;
  loader.create_environment =
      proc<CreateEnvironment>(module, "CreateCoreWebView2EnvironmentWithOptions");
  loader.browser_version =
      proc<BrowserVersion>(module, "GetAvailableCoreWebView2BrowserVersionString");
  if (!loader.create_environment || !loader.browser_version) {
    return std::unexpected(narrow(path.wstring()) + " is not a WebView2 loader");
  }
  return loader;
}

// %LOCALAPPDATA%\<app id>: the web view's own data (local storage among it) stays there across
// runs and never lands beside the program.
std::expected<std::wstring, std::string> user_data_folder(const std::string& app_id) {
  std::wstring base;
  if (DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0); size > 1) {
    base.resize(size);
    base.resize(GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), size));
  }
  if (base.empty()) {
    wchar_t* known = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known))) base = known;
    CoTaskMemFree(known);
  }
  if (base.empty()) return std::unexpected("cannot find the local application data folder");
  return (std::filesystem::path(base) / widen(app_id)).wstring();
}

// How long a nested wait lasts at most: kWaitLimit, or NURV_TEST_WAIT_LIMIT_MS when that is a
// positive whole number.
std::chrono::milliseconds wait_limit() {
  static const std::chrono::milliseconds limit =
      positive_milliseconds(std::getenv("NURV_TEST_WAIT_LIMIT_MS")).value_or(kWaitLimit);
  return limit;
}

void CALLBACK recovery_due(HWND messages, UINT, UINT_PTR timer, DWORD);
void run_due_recovery(App::Impl& impl);
void warn(const std::string& text);

// The recovery runs from the loop after `pause`. Without a timer it runs from the loop's queue,
// at once: waiting for a timer that never comes would leave the window blank.
void arm_recovery(App::Impl& impl, std::chrono::milliseconds pause) {
  const auto ms = std::max<long long>(pause.count(), USER_TIMER_MINIMUM);
  if (SetTimer(impl.messages, kRecoveryTimer, static_cast<UINT>(ms), recovery_due)) return;
  warn("cannot set the timer of the page's recovery (" +
       hresult_text(HRESULT_FROM_WIN32(GetLastError())) + "); it runs at once");
  impl.queue->run_later([](App::Impl& loop_impl) { run_due_recovery(loop_impl); });
}

// Runs the event loop until `done` holds: S_OK; E_ABORT when the application is asked to exit
// first, HRESULT_FROM_WIN32(ERROR_TIMEOUT) past the wait limit.
template <typename Done>
HRESULT pump_until(App::Impl& impl, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + wait_limit();
  ++impl.waits;
  HRESULT result = S_OK;
  MSG msg;
  while (!done()) {
    // Tasks whose wake-up could not be posted (exit requests among them) run here as in the loop.
    impl.queue->run_unannounced();
    if (impl.exiting) {
      result = E_ABORT;
      break;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      result = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
      break;
    }
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
      continue;
    }
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      result = E_ABORT;
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // A recovery that came due meanwhile runs once no wait is on the stack.
  if (--impl.waits == 0 && std::exchange(impl.recovery_deferred, false)) arm_recovery(impl, 0ms);
  return result;
}

// After a nested wait: whether what a build began is still the one to finish.
std::expected<void, std::string> still_current(const App::Impl& impl, std::uint64_t generation,
                                               const WebWindow& window) {
  if (!window.hwnd) return std::unexpected("the window is gone");
  if (impl.generation != generation) {
    return std::unexpected("the web view was closed while it was being built");
  }
  return {};
}

// Waits, running the event loop, for a completion handler of type I to be called with
// (HRESULT, T*). The state is shared with the handler, which may outlive the wait.
template <typename I, typename T>
std::expected<com::Ptr<T>, HRESULT> await_creation(App::Impl& impl, const IID& iid,
                                                   const auto& start) {
  struct Result {
    std::optional<HRESULT> status;
    com::Ptr<T> object;
  };
  auto result = std::make_shared<Result>();
  auto handler = com::make_handler<I>(iid, [result](HRESULT status, T* object) -> HRESULT {
    result->status = status;
    result->object = com::Ptr<T>::share(object);
    return S_OK;
  });
  if (HRESULT started = start(handler.get()); FAILED(started)) return std::unexpected(started);
  if (HRESULT waited = pump_until(impl, [&] { return result->status.has_value(); });
      FAILED(waited)) {
    return std::unexpected(waited);
  }
  if (FAILED(*result->status)) return std::unexpected(*result->status);
  if (!result->object) return std::unexpected(E_POINTER);
  return result->object;
}

HRESULT serve_page_file(App::Impl& impl, const WebWindow& window,
                        ICoreWebView2WebResourceRequestedEventArgs* args) {
  com::Ptr<ICoreWebView2WebResourceRequest> request;
  if (HRESULT hr = args->get_Request(request.put()); FAILED(hr)) return hr;
  LPWSTR raw_uri = nullptr;
  if (HRESULT hr = request->get_Uri(&raw_uri); FAILED(hr)) return hr;
  const std::string uri = take_text(raw_uri);

  auto path = page_file_path(uri, kPageRoot, window.config.entry_page);
  auto bytes = path && impl.config.assets ? impl.config.assets(*path) : std::nullopt;
  static constexpr char kNotFound[] = "no such asset";
  std::string_view body = bytes ? std::string_view(*bytes) : std::string_view(kNotFound);
  com::Ptr<IStream> stream = com::Ptr<IStream>::adopt(SHCreateMemStream(
      reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
  if (!stream) return E_OUTOFMEMORY;
  const std::wstring headers =
      L"Content-Type: " + widen(bytes ? assets::mime_type(*path) : "text/plain");
  if (!impl.environment) return E_UNEXPECTED;
  com::Ptr<ICoreWebView2WebResourceResponse> response;
  HRESULT hr = impl.environment->CreateWebResourceResponse(stream.get(), bytes ? 200 : 404,
                                                           bytes ? L"OK" : L"Not Found",
                                                           headers.c_str(), response.put());
  if (FAILED(hr)) return hr;
  return args->put_Response(response.get());
}

HRESULT receive_call(App::Impl& impl, std::size_t window,
                     ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw_source = nullptr;
  if (FAILED(args->get_Source(&raw_source))) return S_OK;
  if (!is_page_address(take_text(raw_source), kPageRoot)) return S_OK;
  LPWSTR raw_json = nullptr;
  if (FAILED(args->get_WebMessageAsJson(&raw_json))) return S_OK;
  const auto message = nlohmann::json::parse(take_text(raw_json), nullptr, false);
  // Without a call id there is nobody to answer.
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned()) {
    return S_OK;
  }
  auto text = [&](const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // The answer names the call and the document that made it.
  std::string members = "\"id\":" + std::to_string(message["id"].get<std::uint64_t>());
  if (auto doc = message.find("doc"); doc != message.end() && doc->is_string()) {
    members += ",\"doc\":" + json_string(doc->get<std::string>());
  }
  std::weak_ptr<LoopQueue> queue = impl.queue;
  const std::uint64_t document = impl.windows[window]->document;
  auto call =
      std::make_shared<PageCall>([queue, window, document, members](bool ok, std::string json) {
        auto loop = queue.lock();
        if (!loop) return;  // the application is gone
        Answer answer{window, document, members, answer_json(ok, json, members)};
        loop->run([answer = std::move(answer)](App::Impl& impl) { post_answer(impl, answer); });
      });
  run_page_call(bind_command(*impl.app, impl.hooks), text("cmd"), text("args"), std::move(call));
  return S_OK;
}

// Top-level and frame navigations alike.
HRESULT check_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw_uri = nullptr;
  if (FAILED(args->get_Uri(&raw_uri))) return args->put_Cancel(TRUE);
  if (!navigation_allowed(take_text(raw_uri), kPageRoot)) return args->put_Cancel(TRUE);
  return S_OK;
}

std::string failure(const char* what, HRESULT hr) {
  return std::string(what) + ": " + hresult_text(hr);
}

void warn(const std::string& text) {
  std::fprintf(stderr, "[nurv] %s\n", text.c_str());
}

// Whether the web view shows one of our own pages.
bool shows_our_page(ICoreWebView2* webview) {
  LPWSTR raw_source = nullptr;
  if (FAILED(webview->get_Source(&raw_source))) return false;
  return is_page_address(take_text(raw_source), kPageRoot);
}

// Opens the window's entry page in `webview`.
HRESULT open_start_page(const WebWindow& window, ICoreWebView2* webview) {
  const std::wstring entry = widen(std::string(kPageRoot) + window.config.entry_page);
  return webview->Navigate(entry.c_str());
}

// A failure at `now` ends the wait for an answer from the page that the last recovery opened: that
// recovery has shown the page again if the page answered in each window where it opened it.
void settle_recovery(App::Impl& impl, PageRecovery::Clock::time_point now) {
  bool opened = false;
  bool answered = true;
  for (auto& window : impl.windows) {
    if (!std::exchange(window->answer_due, false) || !window->hwnd) continue;
    opened = true;
    answered = answered && window->webview && window->unresponsive.answered(now);
  }
  if (opened && answered) impl.recovery.shown_again();
}

// A web-view process failed, and what shows the page again is marked due: it runs from the loop
// after a pause, or the page is given up there.
void page_failed(App::Impl& impl) {
  const auto now = PageRecovery::Clock::now();
  settle_recovery(impl, now);
  const auto decision = impl.recovery.failed(now);
  switch (decision.step) {
    case PageRecovery::Step::Recover:
      arm_recovery(impl, decision.pause);
      return;
    case PageRecovery::Step::GiveUp:
      arm_recovery(impl, 0ms);
      return;
    case PageRecovery::Step::Waiting:  // the recovery due serves this failure too
    case PageRecovery::Step::GivenUp:
      return;
  }
}

// Closes every web view and the environment; pointers to them are stale from here on.
void close_webviews(App::Impl& impl) {
  ++impl.generation;
  for (auto& window : impl.windows) {
    if (window->controller) window->controller->Close();
    window->webview = {};
    window->controller = {};
  }
  impl.environment = {};
}

// After the browser process ended: every web view went with it. The old ones are closed, and the
// environment and the web views are built again.
void rebuild_webviews(App::Impl& impl) {
  close_webviews(impl);
  auto ready = create_environment(impl);
  for (std::size_t i = 0; ready && i < impl.windows.size(); ++i) {
    if (impl.windows[i]->hwnd) ready = create_webview(impl, i);
  }
  if (ready) {
    // Shown again once the pages answer.
    for (auto& window : impl.windows) window->answer_due = window->hwnd != nullptr;
    return;
  }
  if (impl.exiting) return;
  // As another failure: built again within the same bound, or given up.
  warn("cannot show the page again: " + ready.error());
  impl.rebuild_due = true;
  page_failed(impl);
}

HFONT page_lost_font() {
  static const HFONT font = [] {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    HFONT message_font = nullptr;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
      // The system's message font, a third larger: the text stands alone in a large window.
      metrics.lfMessageFont.lfHeight = metrics.lfMessageFont.lfHeight * 4 / 3;
      message_font = CreateFontIndirectW(&metrics.lfMessageFont);
    }
    return message_font ? message_font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  }();
  return font;
}

// Where the text shown instead of a given-up page goes: the client area less a margin of twice
// the text's height (taken as 12 pixels at least).
RECT page_lost_area(HWND hwnd) {
  LOGFONTW font{};
  GetObjectW(page_lost_font(), sizeof font, &font);
  const LONG margin = 2 * std::max(12L, std::abs(font.lfHeight));
  RECT client;
  GetClientRect(hwnd, &client);
  return {margin, margin, std::max(margin, client.right - margin),
          std::max(margin, client.bottom - margin)};
}

// Too many failures: the web views are closed, and each window says so in their place.
void give_up(App::Impl& impl) {
  warn("the page failed too often; it is no longer shown again");
  close_webviews(impl);
  const std::wstring text = widen(page_lost_text(impl.config.app_name));
  for (auto& window : impl.windows) {
    if (!window->hwnd || !window->lost_text.empty()) continue;
    window->lost_text = text;
    window->page_lost =
        CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                        0, 0, 0, 0, window->hwnd, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window->page_lost) {
      // As when the system runs short of resources: the window still says it.
      const DWORD error = GetLastError();
      warn("cannot create the window of the lost-page text: " +
           (error ? hresult_text(HRESULT_FROM_WIN32(error)) : std::string("no reason given")) +
           "; the window draws the text itself");
      InvalidateRect(window->hwnd, nullptr, TRUE);
      continue;
    }
    SendMessageW(window->page_lost, WM_SETFONT, reinterpret_cast<WPARAM>(page_lost_font()), FALSE);
    fit_page_lost(*window);
  }
}

// Runs the recovery that is due; from the loop, with no wait on the stack.
void recover(App::Impl& impl) {
  if (impl.recovery.given_up()) {
    give_up(impl);
    return;
  }
  impl.recovery.started();
  if (std::exchange(impl.rebuild_due, false)) {
    // The rebuild opens the start page in every window.
    for (auto& window : impl.windows) window->reopen_due = false;
    rebuild_webviews(impl);
    return;
  }
  for (auto& window : impl.windows) {
    const com::Ptr<ICoreWebView2> webview = window->webview;
    if (!std::exchange(window->reopen_due, false) || !webview) continue;
    if (HRESULT hr = open_start_page(*window, webview.get()); FAILED(hr)) {
      warn(failure("cannot open the page again", hr));
      window->reopen_due = true;
      page_failed(impl);
      continue;
    }
    // A new renderer, or at least a new document; shown again once it answers.
    window->unresponsive.restart(PageRecovery::Clock::now());
    window->answer_due = true;
  }
}

// The recovery that came due runs now, unless a wait is on the stack.
void run_due_recovery(App::Impl& impl) {
  if (impl.exiting) return;
  if (impl.waits > 0) {
    impl.recovery_deferred = true;
    return;
  }
  recover(impl);
}

void CALLBACK recovery_due(HWND messages, UINT, UINT_PTR timer, DWORD) {
  KillTimer(messages, timer);
  // The message window's user data is the application, or null once it is going.
  auto* impl = reinterpret_cast<App::Impl*>(GetWindowLongPtrW(messages, GWLP_USERDATA));
  if (impl) run_due_recovery(*impl);
}

HRESULT on_process_failed(App::Impl& impl, std::size_t index,
                          ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  WebWindow& window = *impl.windows[index];
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      // Repeated every few seconds while the renderer is busy; it keeps its document unless the
      // reports go on for long.
      if (!window.unresponsive.reported(PageRecovery::Clock::now())) return S_OK;
      [[fallthrough]];
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      // The document is lost: its calls in flight are answered to nobody, and the start page
      // opens again. The reports were about the renderer that is gone.
      ++window.document;
      window.reopen_due = true;
      page_failed(impl);
      window.unresponsive.restart(PageRecovery::Clock::now());
      return S_OK;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // Every web view of the environment hears of it; one rebuild serves them all.
      ++window.document;
      impl.rebuild_due = true;
      page_failed(impl);
      window.unresponsive.restart(PageRecovery::Clock::now());
      return S_OK;
    default:
      // A frame's or a helper's process: the runtime starts another itself.
      return S_OK;
  }
}

// Installs the invoke entry point in every document to come and waits until it is in place.
HRESULT add_invoke_script(App::Impl& impl, ICoreWebView2* webview) {
  auto done = std::make_shared<std::optional<HRESULT>>();
  const std::wstring script = widen(webview2_invoke_script());
  HRESULT hr = webview->AddScriptToExecuteOnDocumentCreated(
      script.c_str(),
      com::make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [done](HRESULT status, LPCWSTR) {
            *done = status;
            return S_OK;
          })
          .get());
  if (FAILED(hr)) return hr;
  if (HRESULT waited = pump_until(impl, [&] { return done->has_value(); }); FAILED(waited)) {
    return waited;
  }
  return **done;
}

}  // namespace

std::expected<void, std::string> create_environment(App::Impl& impl) {
  auto loader = load_loader();
  if (!loader) return std::unexpected(loader.error());

  LPWSTR version = nullptr;
  const HRESULT found = loader->browser_version(nullptr, &version);
  const std::string version_text = take_text(version);
  if (FAILED(found) || version_text.empty()) {
    return std::unexpected(
        "the Microsoft Edge WebView2 Runtime is not installed; install it from Microsoft and "
        "start " +
        impl.config.app_name + " again");
  }

  auto folder = user_data_folder(impl.config.app_id);
  if (!folder) return std::unexpected(folder.error());
  const std::uint64_t generation = impl.generation;
  auto environment = await_creation<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                    ICoreWebView2Environment>(
      impl, IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [&](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
        // No options object: the defaults serve, and the options interface needs WRL.
        return loader->create_environment(nullptr, folder->c_str(), nullptr, handler);
      });
  if (!environment) {
    return std::unexpected(failure("cannot create the WebView2 environment", environment.error()));
  }
  if (impl.generation != generation) {
    return std::unexpected("the web views were closed while the environment was being created");
  }
  impl.environment = std::move(*environment);
  return {};
}

std::expected<void, std::string> create_webview(App::Impl& impl, std::size_t index) {
  WebWindow& window = *impl.windows[index];
  // References of this build's own, to objects of this generation; both are checked after each
  // wait.
  const std::uint64_t generation = impl.generation;
  const com::Ptr<ICoreWebView2Environment> environment = impl.environment;
  if (!environment) return std::unexpected("the WebView2 environment is gone");
  auto created = await_creation<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                ICoreWebView2Controller>(
      impl, IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [&](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
        return environment->CreateCoreWebView2Controller(window.hwnd, handler);
      });
  if (!created) {
    return std::unexpected(failure("cannot create the WebView2 controller", created.error()));
  }
  if (auto current = still_current(impl, generation, window); !current) return current;
  const com::Ptr<ICoreWebView2Controller> controller = *created;
  window.controller = controller;
  com::Ptr<ICoreWebView2> held;
  if (HRESULT hr = controller->get_CoreWebView2(held.put()); FAILED(hr)) {
    return std::unexpected(failure("cannot reach the web view", hr));
  }
  window.webview = held;
  ICoreWebView2* webview = held.get();

  // As in the Linux window: no developer tools, no status bar.
  com::Ptr<ICoreWebView2Settings> settings;
  HRESULT settings_hr = webview->get_Settings(settings.put());
  if (SUCCEEDED(settings_hr) && !settings) settings_hr = E_POINTER;
  if (SUCCEEDED(settings_hr)) settings_hr = settings->put_AreDevToolsEnabled(FALSE);
  if (FAILED(settings_hr)) {
    return std::unexpected(failure("cannot switch off the developer tools", settings_hr));
  }
  settings->put_IsStatusBarEnabled(FALSE);  // only looks

  App::Impl* owner = &impl;
  EventRegistrationToken token;
  HRESULT hr =
      webview->AddWebResourceRequestedFilter(kPageFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (SUCCEEDED(hr)) {
    hr = webview->add_WebResourceRequested(
        com::make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [owner, index](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              return serve_page_file(*owner, *owner->windows[index], args);
            })
            .get(),
        &token);
  }
  if (FAILED(hr)) return std::unexpected(failure("cannot serve the page", hr));

  hr = webview->add_WebMessageReceived(
      com::make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [owner, index](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            return receive_call(*owner, index, args);
          })
          .get(),
      &token);
  if (FAILED(hr)) return std::unexpected(failure("cannot receive the page's calls", hr));

  auto gate = com::make_handler<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        return check_navigation(args);
      });
  hr = webview->add_NavigationStarting(gate.get(), &token);
  if (SUCCEEDED(hr)) hr = webview->add_FrameNavigationStarting(gate.get(), &token);
  if (FAILED(hr)) return std::unexpected(failure("cannot watch navigations", hr));

  // A new document: answers to calls of the one before go nowhere.
  hr = webview->add_ContentLoading(
      com::make_handler<ICoreWebView2ContentLoadingEventHandler>(
          IID_ICoreWebView2ContentLoadingEventHandler,
          [owner, index](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
            ++owner->windows[index]->document;
            return S_OK;
          })
          .get(),
      &token);
  if (FAILED(hr)) return std::unexpected(failure("cannot watch the page's documents", hr));

  hr = webview->add_ProcessFailed(
      com::make_handler<ICoreWebView2ProcessFailedEventHandler>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [owner, index, generation](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            // A web view closed since has nothing to say about the current ones.
            if (owner->generation != generation) return S_OK;
            return on_process_failed(*owner, index, args);
          })
          .get(),
      &token);
  if (FAILED(hr)) return std::unexpected(failure("cannot watch the web view's processes", hr));

  // Links that ask for a new window open nothing.
  hr = webview->add_NewWindowRequested(
      com::make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            return args->put_Handled(TRUE);
          })
          .get(),
      &token);
  if (FAILED(hr)) return std::unexpected(failure("cannot watch new windows", hr));

  if (hr = add_invoke_script(impl, webview); FAILED(hr)) {
    return std::unexpected(failure("cannot install the invoke entry point", hr));
  }
  // The window, or these web views, may have gone while the script was being added.
  if (auto current = still_current(impl, generation, window); !current) return current;

  RECT bounds;
  GetClientRect(window.hwnd, &bounds);
  controller->put_Bounds(bounds);
  if (hr = open_start_page(window, webview); FAILED(hr)) {
    return std::unexpected(failure("cannot open the page", hr));
  }
  // Reports about the web view before this one count no more.
  window.unresponsive.restart(PageRecovery::Clock::now());
  return {};
}

void fit_page_lost(const WebWindow& window) {
  if (!window.hwnd || window.lost_text.empty()) return;
  if (!window.page_lost) {
    // Drawn by the window: all of it again, wrapped to the new width.
    InvalidateRect(window.hwnd, nullptr, TRUE);
    return;
  }
  const RECT area = page_lost_area(window.hwnd);
  MoveWindow(window.page_lost, area.left, area.top, area.right - area.left, area.bottom - area.top,
             TRUE);
}

bool paint_page_lost(const WebWindow& window) {
  if (!window.hwnd || window.lost_text.empty() || window.page_lost) return false;
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window.hwnd, &paint);
  if (!dc) return false;  // the default painting at least marks the window as painted
  // As the text window would show it: the window's text colour on its background, which erasing
  // has painted.
  RECT area = page_lost_area(window.hwnd);
  const HGDIOBJ font = SelectObject(dc, page_lost_font());
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, window.lost_text.c_str(), -1, &area, DT_LEFT | DT_TOP | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, font);
  EndPaint(window.hwnd, &paint);
  return true;
}

void post_answer(App::Impl& impl, const Answer& answer) {
  if (answer.window >= impl.windows.size()) return;
  const auto& window = *impl.windows[answer.window];
  if (!window.webview || window.document != answer.document) return;
  if (!shows_our_page(window.webview.get())) return;
  HRESULT hr = window.webview->PostWebMessageAsJson(widen(answer.json).c_str());
  if (SUCCEEDED(hr)) return;
  warn(failure("cannot pass an answer to the page", hr));
  // The page still waits for it: a short rejection may get through where the answer did not.
  const std::string rejection = answer_json(
      false, json_string("The answer could not be passed to the page."), answer.members);
  hr = window.webview->PostWebMessageAsJson(widen(rejection).c_str());
  if (FAILED(hr)) warn(failure("cannot pass an answer to the page", hr));
}

}  // namespace nurv::shell
