// The web view of a window on Windows: the WebView2 runtime, reached through WebView2Loader.dll
// beside the program (loaded by its full path, so no other folder can supply it).
//
// The page is served from the asset table on the origin https://nurv.localhost through
// WebResourceRequested. `window.__NURV__.invoke` is a script added at document creation; it
// posts {"id", "cmd", "args"} with chrome.webview.postMessage and receives the answer
// {"id", "ok", "value"} as a web message. Messages from any other document are ignored.

#include <shlobj.h>
#include <shlwapi.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "assets/assets.hpp"
#include "platform/current_exe.hpp"
#include "platform/wide_text_windows.hpp"
#include "shell/app_windows.hpp"
#include "shell/page_address.hpp"
#include "shell/page_calls.hpp"

namespace nurv::shell {
namespace {

using platform::narrow;
using platform::widen;

constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";
constexpr char kPageRoot[] = "https://nurv.localhost/";
constexpr wchar_t kPageFilter[] = L"https://nurv.localhost/*";

// The invoke entry point's channel: web messages with a call id, in our own top-level pages only.
constexpr char kInvokeTransport[] = R"JS((() => {
    if (window.top !== window || location.origin !== "https://nurv.localhost") return null;
    const webview = window.chrome.webview;
    const pending = new Map();
    let last = 0;
    webview.addEventListener("message", (event) => {
      const answer = event.data;
      const settle = pending.get(answer?.id);
      if (!settle) return;
      pending.delete(answer.id);
      settle(answer);
    });
    return (cmd, args) =>
      new Promise((settle) => {
        const id = ++last;
        pending.set(id, settle);
        webview.postMessage({ id, cmd, args });
      });
  })())JS";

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
    text = narrow(std::wstring_view(buffer, length));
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

template <typename F>
F proc(HMODULE module, const char* name) {
  // Through a generic function pointer, the documented way to convert GetProcAddress's result.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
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

// Waits, running the event loop, for a completion handler of type I to be called with
// (HRESULT, T*). The state is shared with the handler, which may outlive the wait.
template <typename I, typename T>
std::expected<com::Ptr<T>, HRESULT> await_creation(const IID& iid, const auto& start) {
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
  if (!pump_until([&] { return result->status.has_value(); })) return std::unexpected(E_ABORT);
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
  com::Ptr<ICoreWebView2WebResourceResponse> response;
  HRESULT hr = impl.environment->CreateWebResourceResponse(stream.get(), bytes ? 200 : 404,
                                                           bytes ? L"OK" : L"Not Found",
                                                           headers.c_str(), response.put());
  if (FAILED(hr)) return hr;
  return args->put_Response(response.get());
}

// A page call's answer reaches the page on the event-loop thread: at once when settled there,
// otherwise carried over by the message window.
void send_answer(HWND messages, DWORD loop_thread, Answer answer) {
  if (GetCurrentThreadId() == loop_thread) {
    // The message window is gone once the application is; the answer then has nowhere to go.
    if (!IsWindow(messages)) return;
    auto* impl = reinterpret_cast<App::Impl*>(GetWindowLongPtrW(messages, GWLP_USERDATA));
    if (impl) post_answer(*impl, answer);
    return;
  }
  auto* carried = new Answer(std::move(answer));
  if (!PostMessageW(messages, kAnswerMessage, 0, reinterpret_cast<LPARAM>(carried))) delete carried;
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
  const std::string id_member = "\"id\":" + std::to_string(message["id"].get<std::uint64_t>());
  auto text = [&](const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  HWND messages = impl.messages;
  DWORD loop_thread = impl.loop_thread;
  auto call = std::make_shared<PageCall>(
      [messages, loop_thread, window, id_member](bool ok, std::string json) {
        send_answer(messages, loop_thread, Answer{window, answer_json(ok, json, id_member)});
      });
  run_page_call(bind_command(*impl.app, impl.hooks), text("cmd"), text("args"), std::move(call));
  return S_OK;
}

HRESULT check_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw_uri = nullptr;
  if (FAILED(args->get_Uri(&raw_uri))) return args->put_Cancel(TRUE);
  if (!navigation_allowed(take_text(raw_uri), kPageRoot)) return args->put_Cancel(TRUE);
  return S_OK;
}

std::string failure(const char* what, HRESULT hr) {
  return std::string(what) + ": " + hresult_text(hr);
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
  auto environment = await_creation<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                    ICoreWebView2Environment>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [&](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
        // No options object: the defaults serve, and the options interface needs WRL.
        return loader->create_environment(nullptr, folder->c_str(), nullptr, handler);
      });
  if (!environment) {
    return std::unexpected(failure("cannot create the WebView2 environment", environment.error()));
  }
  impl.environment = std::move(*environment);
  return {};
}

std::expected<void, std::string> create_webview(App::Impl& impl, std::size_t index) {
  WebWindow& window = *impl.windows[index];
  auto controller = await_creation<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                   ICoreWebView2Controller>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [&](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
        return impl.environment->CreateCoreWebView2Controller(window.hwnd, handler);
      });
  if (!controller) {
    return std::unexpected(failure("cannot create the WebView2 controller", controller.error()));
  }
  window.controller = std::move(*controller);
  if (HRESULT hr = window.controller->get_CoreWebView2(window.webview.put()); FAILED(hr)) {
    return std::unexpected(failure("cannot reach the web view", hr));
  }
  ICoreWebView2* webview = window.webview.get();

  // As in the Linux window: no developer tools, no status bar.
  com::Ptr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview->get_Settings(settings.put())) && settings) {
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
  }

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

  hr = webview->add_NavigationStarting(
      com::make_handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            return check_navigation(args);
          })
          .get(),
      &token);
  if (FAILED(hr)) return std::unexpected(failure("cannot watch navigations", hr));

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

  const std::wstring script = widen(invoke_script(kInvokeTransport));
  hr = webview->AddScriptToExecuteOnDocumentCreated(
      script.c_str(),
      com::make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [](HRESULT, LPCWSTR) { return S_OK; })
          .get());
  if (FAILED(hr)) return std::unexpected(failure("cannot install the invoke entry point", hr));

  RECT bounds;
  GetClientRect(window.hwnd, &bounds);
  window.controller->put_Bounds(bounds);
  const std::wstring entry = widen(std::string(kPageRoot) + window.config.entry_page);
  if (hr = webview->Navigate(entry.c_str()); FAILED(hr)) {
    return std::unexpected(failure("cannot open the page", hr));
  }
  return {};
}

void post_answer(App::Impl& impl, const Answer& answer) {
  if (answer.window >= impl.windows.size()) return;
  const auto& window = *impl.windows[answer.window];
  if (!window.webview) return;
  window.webview->PostWebMessageAsJson(widen(answer.json).c_str());
}

}  // namespace nurv::shell
