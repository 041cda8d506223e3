#pragma once
// The inside of the Windows application, shared by the window, web view and tray halves of the
// Windows backend.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/com_windows.hpp"
#include "shell/page_recovery.hpp"
#include "shell/shell.hpp"

namespace nurv::shell {

// Messages to the backend's own windows.
inline constexpr UINT kWakeMessage = WM_APP + 1;  // the LoopQueue has work; carries nothing
inline constexpr UINT kTrayMessage = WM_APP + 3;  // the tray icon's notifications

// The function `name` of `module` as an `F`; null when the module or the function is missing.
template <typename F>
F proc(HMODULE module, const char* name) {
  if (!module) return nullptr;
  // Through a generic function pointer, the documented way to convert GetProcAddress's result.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// One top-level window with its web view.
struct WebWindow {
  WindowConfig config;
  HWND hwnd = nullptr;  // null once destroyed
  com::Ptr<ICoreWebView2Controller> controller;
  com::Ptr<ICoreWebView2> webview;
  // Counts the documents shown in the web view: a new one when a document starts loading, and
  // when the one shown is lost with its process.
  std::uint64_t document = 0;
  bool reopen_due = false;  // the page's render process failed; the start page opens again
  // A recovery opened the page here, and it is still to be seen whether the page answers.
  bool answer_due = false;
  // Reports that the page's render process does not answer, since its process or web view was
  // last replaced.
  Unresponsiveness unresponsive{unresponsive_limit(std::getenv("NURV_TEST_UNRESPONSIVE_MS"))};
  // Once the page is given up: the text shown instead, in a text window of its own (page_lost),
  // or drawn by the window itself when that window could not be made.
  std::wstring lost_text;
  HWND page_lost = nullptr;
};

// An answer to a page call on its way to the document that made the call.
struct Answer {
  std::size_t window;      // index into App::Impl::windows
  std::uint64_t document;  // the window's document when the call came
  std::string members;     // the call's own members ("\"id\":7,\"doc\":\"...\"")
  std::string json;        // the answer as the page receives it
};

// Work for the event-loop thread, handed over from any thread: answers settled elsewhere, exit
// requests, and work that must not run inside a web view's event. The message window is only
// told that there is work (kWakeMessage carries nothing), so whatever another program posts to it
// at most makes the loop look at an empty queue. A wake-up that cannot be posted (the thread's
// message queue is full) leaves the task queued all the same: the next wake-up runs it, and so do
// the event loop and each nested wait before they wait for their next message.
class LoopQueue {
 public:
  using Task = std::function<void(App::Impl&)>;
  LoopQueue(App::Impl& impl, HWND window, DWORD loop_thread)
      : impl_(&impl), window_(window), loop_thread_(loop_thread) {}

  // Runs `task` at once on the event-loop thread, else queues it for the loop. False when it is
  // dropped because the queue is closed: the application is gone.
  bool run(Task task);
  // Queues `task` for the loop, also from the event-loop thread. False as for `run`.
  bool run_later(Task task);
  // Runs what is queued; on the event-loop thread.
  void run_queued();
  // Runs what is queued if a wake-up could not be posted since the last call; on the event-loop
  // thread, whose loop and nested waits call it before they wait for a message.
  void run_unannounced();
  // Drops what is queued and refuses more; on the event-loop thread, as the application goes.
  void close();

 private:
  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool closed_ = false;
  App::Impl* impl_;  // null once closed; used on the event-loop thread only
  HWND window_;
  DWORD loop_thread_;
  std::atomic<bool> unannounced_ = false;  // a task was queued without a wake-up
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
  // A message-only window on the event-loop thread: the queue's wake-ups reach the loop through
  // it. Its user data is this Impl.
  HWND messages = nullptr;
  // Shared with the page calls in flight, which may be settled after the application is gone.
  std::shared_ptr<LoopQueue> queue;
  std::vector<std::unique_ptr<WebWindow>> windows;
  HICON icon = nullptr;        // the default window icon at the system's icon size, or null
  HICON small_icon = nullptr;  // the same at the small icon size, for the title bar
  com::Ptr<ICoreWebView2Environment> environment;
  // Counts the environments with their web views: one that is closed is never current again, so
  // a pointer taken before a nested wait is checked against it after the wait.
  std::uint64_t generation = 0;

  // Recovery from failed web-view processes (webview_windows.cpp). It runs only when no wait of
  // ours is on the stack.
  PageRecovery recovery{recovery_limits(std::getenv("NURV_TEST_RECOVERY_SPELL_MS"))};
  bool rebuild_due = false;        // the browser process ended; everything is built again
  int waits = 0;                   // nested waits on the stack
  bool recovery_deferred = false;  // the recovery came due during a wait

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
// Posts an answer to the document that made the call; dropped when that document is gone or the
// window shows a page that is not ours.
void post_answer(App::Impl& impl, const Answer& answer);
// Fits the text shown instead of a given-up page to the window's client area.
void fit_page_lost(const WebWindow& window);
// Paints the text shown instead of a given-up page when the window draws it itself (WM_PAINT);
// false when it does not.
bool paint_page_lost(const WebWindow& window);

// ---- The window (shell_windows.cpp) ----

// Ends the event loop with `status`; on the event-loop thread only. Later requests are ignored.
void request_exit(App::Impl& impl, int status);

// ---- The tray (tray_windows.cpp) ----

// Removes the tray icon and its window.
void destroy_tray(App::Impl& impl);

}  // namespace nurv::shell
