// The web view of a window on Windows: the WebView2 runtime, reached through WebView2Loader.dll
// beside the program (loaded by its full path, so no other folder can supply it).
//
// The page is served from the asset table on the origin https://nurv.localhost through
// WebResourceRequested. `window.__NURV__.invoke` is a script added at document creation
// (webview2_page.hpp); it posts {"id", "doc", "cmd", "args"} with chrome.webview.postMessage and
// receives the answer {"id", "doc", "ok", "value"} as a web message. Messages from any other
// document are ignored, and an answer goes only to the document that made the call.
//
// When the page's render process ends or hangs, the page is loaded again; when the browser
// process ends, the environment and the web views are built again.

#include <shlobj.h>
#include <shlwapi.h>

#include <cstdint>
#include <cstdio>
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
#include "shell/webview2_page.hpp"

namespace nurv::shell {
namespace {

using platform::narrow;
using platform::widen;

constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";
constexpr std::string_view kPageRoot = kWebView2PageRoot;
constexpr wchar_t kPageFilter[] = L"https://nurv.localhost/*";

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

// After the browser process ended: every web view went with it. The old ones are closed, and the
// environment and the web views are built again.
void rebuild_webviews(App::Impl& impl) {
  for (auto& window : impl.windows) {
    if (window->controller) window->controller->Close();
    window->webview = {};
    window->controller = {};
  }
  impl.environment = {};
  if (impl.exiting) return;
  auto ready = create_environment(impl);
  for (std::size_t i = 0; ready && i < impl.windows.size(); ++i) {
    if (impl.windows[i]->hwnd) ready = create_webview(impl, i);
  }
  // From here on, a browser process that ends is a new loss.
  impl.webviews_lost = false;
  if (!ready) warn("cannot show the page again: " + ready.error());
}

HRESULT on_process_failed(App::Impl& impl, std::size_t index,
                          ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  WebWindow& window = *impl.windows[index];
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      // The document is lost: its calls in flight are answered to nobody, and the page loads
      // again. Not from inside the runtime's event.
      ++window.document;
      impl.queue->run_later([index](App::Impl& loop_impl) {
        const auto& webview = loop_impl.windows[index]->webview;
        if (!webview) return;
        if (HRESULT hr = webview->Reload(); FAILED(hr)) {
          warn(failure("cannot load the page again", hr));
        }
      });
      return S_OK;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      ++window.document;
      // Every web view of the environment hears of it; one rebuild serves them all.
      if (!impl.webviews_lost) {
        impl.webviews_lost = true;
        impl.queue->run_later(rebuild_webviews);
      }
      return S_OK;
    default:
      // A frame's or a helper's process: the runtime starts another itself.
      return S_OK;
  }
}

// Installs the invoke entry point in every document to come and waits until it is in place.
HRESULT add_invoke_script(ICoreWebView2* webview) {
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
  if (!pump_until([&] { return done->has_value(); })) return E_ABORT;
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
          [owner, index](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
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

  if (hr = add_invoke_script(webview); FAILED(hr)) {
    return std::unexpected(failure("cannot install the invoke entry point", hr));
  }
  // The window may have gone while the script was being added.
  if (!window.hwnd) return std::unexpected("the window is gone");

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
