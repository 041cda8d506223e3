#pragma once
// The inside of the Windows application, shared by the window, web view and tray halves of the
// Windows backend.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "shell/com_windows.hpp"
#include "shell/shell.hpp"

namespace nurv::shell {

// Messages to the backend's own windows.
inline constexpr UINT kAnswerMessage = WM_APP + 1;  // lParam: an Answer, owned by the receiver
inline constexpr UINT kExitMessage = WM_APP + 2;    // wParam: the exit status
inline constexpr UINT kTrayMessage = WM_APP + 3;    // the tray icon's notifications

// One top-level window with its web view.
struct WebWindow {
  WindowConfig config;
  HWND hwnd = nullptr;  // null once destroyed
  com::Ptr<ICoreWebView2Controller> controller;
  com::Ptr<ICoreWebView2> webview;
};

// An answer to a page call on its way to the window that made the call.
struct Answer {
  std::size_t window;  // index into App::Impl::windows
  std::string json;
};

// The tray icon (tray_windows.cpp).
struct TrayState {
  TrayConfig config;
  HWND window = nullptr;  // hidden; receives the icon's notifications
  HMENU menu = nullptr;
  NOTIFYICONDATAW icon{};
  UINT taskbar_created = 0;  // the "TaskbarCreated" broadcast
  bool version4 = false;     // the icon speaks NOTIFYICON_VERSION_4 (WM_CONTEXTMENU for the menu)
};

struct App::Impl {
  Config config;
  Hooks hooks;
  App* app = nullptr;

  DWORD loop_thread = 0;
  bool com_initialized = false;
  // A message-only window on the event-loop thread: answers and exit requests from other threads
  // reach the loop through it. Its user data is this Impl.
  HWND messages = nullptr;
  std::vector<std::unique_ptr<WebWindow>> windows;
  HICON icon = nullptr;        // the default window icon at the system's icon size, or null
  HICON small_icon = nullptr;  // the same at the small icon size, for the title bar
  com::Ptr<ICoreWebView2Environment> environment;

  bool exiting = false;
  int exit_status = 0;
  bool exit_event_done = false;  // the tray is gone and the exit hook has run

  std::unique_ptr<TrayState> tray;

  ~Impl();
};

// ---- The web view (webview_windows.cpp) ----

// Loads WebView2Loader.dll from the program's folder, checks that a WebView2 runtime is
// installed and creates the environment with its data folder under %LOCALAPPDATA%\<app id>.
std::expected<void, std::string> create_environment(App::Impl& impl);
// Creates the window's web view, serving the page and carrying its calls, and opens the entry
// page.
std::expected<void, std::string> create_webview(App::Impl& impl, std::size_t window);
// Posts an answer to the page of its window; dropped when that web view is gone.
void post_answer(App::Impl& impl, const Answer& answer);
// Runs the event loop until `done` holds; false when the application was asked to quit first.
template <typename Done>
bool pump_until(Done done) {
  MSG msg;
  while (!done()) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    if (got < 0) return false;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

// ---- The window (shell_windows.cpp) ----

// Ends the event loop with `status`; on the event-loop thread only. Later requests are ignored.
void request_exit(App::Impl& impl, int status);

// ---- The tray (tray_windows.cpp) ----

// Removes the tray icon and its window.
void destroy_tray(App::Impl& impl);

}  // namespace nurv::shell
