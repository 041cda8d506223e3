// The window shell on Windows: top-level windows holding WebView2 web views, sized in logical
// pixels and scaled by each window's DPI, with the executable's icon group 32512.
//
// Start-up failures (no WebView2 runtime, an environment or controller that cannot be created)
// are also shown in a message box, because nobody sees a windowed program's standard error.
// NURV_NO_ERROR_DIALOG, when set, switches the box off; the tests set it.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include <shellscalingapi.h>

#include "platform/wide_text_windows.hpp"
#include "shell/app_windows.hpp"

namespace nurv::shell {
namespace {

using platform::widen;

constexpr wchar_t kWindowClass[] = L"NurvWorkerWindow";
constexpr wchar_t kMessageClass[] = L"NurvWorkerMessages";
constexpr int kIconResource = 32512;
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;

void show_failure(const std::string& app_name, const std::string& text) {
  if (std::getenv("NURV_NO_ERROR_DIALOG")) return;
  const std::wstring caption = widen(app_name.empty() ? std::string("Error") : app_name);
  const std::wstring message = widen(app_name + " cannot start: " + text);
  MessageBoxW(nullptr, message.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

HICON load_icon(int metric_x, int metric_y) {
  int cx = GetSystemMetrics(metric_x);
  int cy = GetSystemMetrics(metric_y);
  if (cx <= 0) cx = 32;
  if (cy <= 0) cy = 32;
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource),
                                       IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR));
}

// The per-monitor DPI calls. Windows 10 gained them in versions 1607 and 1703, and a program
// that imports them does not start on older ones, so they are looked up at run time; without
// them the older calls of Windows 8.1 (shcore.dll) and before stand in.
struct DpiCalls {
  decltype(&SetProcessDpiAwarenessContext) set_awareness_context = nullptr;
  decltype(&GetDpiForWindow) dpi_for_window = nullptr;
  decltype(&AdjustWindowRectExForDpi) adjust_rect_for_dpi = nullptr;
  decltype(&SetProcessDpiAwareness) set_awareness = nullptr;
  decltype(&GetDpiForMonitor) dpi_for_monitor = nullptr;
};

const DpiCalls& dpi_calls() {
  static const DpiCalls calls = [] {
    DpiCalls found;
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    found.set_awareness_context =
        proc<decltype(found.set_awareness_context)>(user32, "SetProcessDpiAwarenessContext");
    found.dpi_for_window = proc<decltype(found.dpi_for_window)>(user32, "GetDpiForWindow");
    found.adjust_rect_for_dpi =
        proc<decltype(found.adjust_rect_for_dpi)>(user32, "AdjustWindowRectExForDpi");
    if (!found.set_awareness_context || !found.dpi_for_window) {
      HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
      found.set_awareness = proc<decltype(found.set_awareness)>(shcore, "SetProcessDpiAwareness");
      found.dpi_for_monitor = proc<decltype(found.dpi_for_monitor)>(shcore, "GetDpiForMonitor");
    }
    return found;
  }();
  return calls;
}

// Sizes follow each window's monitor where the system allows it.
void become_dpi_aware() {
  const DpiCalls& calls = dpi_calls();
  if (calls.set_awareness_context &&
      calls.set_awareness_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
    return;
  }
  if (calls.set_awareness && SUCCEEDED(calls.set_awareness(PROCESS_PER_MONITOR_DPI_AWARE))) return;
  SetProcessDPIAware();
}

UINT dpi_of(HWND hwnd) {
  const DpiCalls& calls = dpi_calls();
  if (calls.dpi_for_window) return calls.dpi_for_window(hwnd);
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  if (calls.dpi_for_monitor &&
      SUCCEEDED(calls.dpi_for_monitor(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST),
                                      MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) &&
      dpi_x > 0) {
    return dpi_x;
  }
  HDC screen = GetDC(nullptr);
  const int system_dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return system_dpi > 0 ? static_cast<UINT>(system_dpi) : USER_DEFAULT_SCREEN_DPI;
}

int scaled(double logical, UINT dpi) {
  return static_cast<int>(std::lround(logical * dpi / USER_DEFAULT_SCREEN_DPI));
}

// The outer size of a window whose client area is `width` by `height` logical pixels.
SIZE outer_size(double width, double height, UINT dpi) {
  RECT rect{0, 0, scaled(width, dpi), scaled(height, dpi)};
  if (const auto adjust = dpi_calls().adjust_rect_for_dpi) {
    adjust(&rect, kWindowStyle, FALSE, 0, dpi);
  } else {
    // Frames at the system's DPI, the only one that such systems draw them at.
    AdjustWindowRectEx(&rect, kWindowStyle, FALSE, 0);
  }
  return {rect.right - rect.left, rect.bottom - rect.top};
}

WebWindow* window_of(HWND hwnd) {
  return reinterpret_cast<WebWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

App::Impl* impl_of(HWND hwnd) {
  return reinterpret_cast<App::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// The one application of the process, for the window procedure.
App::Impl* current_impl = nullptr;

// What Windows shows while logging off waits for the program.
constexpr wchar_t kEndSessionReason[] = L"Stopping the worker";

// The exit event, once: the tray icon goes away, then the exit hook runs on this thread.
void run_exit_event(App::Impl& impl) {
  if (impl.exit_event_done || !impl.app) return;
  impl.exit_event_done = true;
  destroy_tray(impl);
  if (impl.hooks.exit) impl.hooks.exit(*impl.app);
}

// The user logs off, or Windows restarts or shuts down: the process ends as soon as
// WM_ENDSESSION returns, so the exit event runs now, with Windows told why it waits.
void end_session(App::Impl& impl, HWND hwnd) {
  request_exit(impl, 0);
  const bool reason = ShutdownBlockReasonCreate(hwnd, kEndSessionReason);
  run_exit_event(impl);
  if (reason) ShutdownBlockReasonDestroy(hwnd);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  WebWindow* window = window_of(hwnd);
  if (!window) return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_GETMINMAXINFO: {
      const SIZE minimum =
          outer_size(window->config.min_width, window->config.min_height, dpi_of(hwnd));
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = {minimum.cx, minimum.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (window->controller) {
        RECT bounds;
        GetClientRect(hwnd, &bounds);
        window->controller->put_Bounds(bounds);
        window->controller->put_IsVisible(wparam != SIZE_MINIMIZED);
      }
      fit_page_lost(*window);
      return 0;
    case WM_PAINT:
      if (paint_page_lost(*window)) return 0;
      return DefWindowProcW(hwnd, message, wparam, lparam);
    case WM_CTLCOLORSTATIC: {
      // The text shown instead of a given-up page, on the window's own background.
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_WINDOW));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    case WM_MOVE:
      if (window->controller) window->controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SETFOCUS:
      if (window->controller) {
        window->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      }
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;  // the session may end; the worker is stopped on WM_ENDSESSION
    case WM_ENDSESSION:
      if (wparam && current_impl) end_session(*current_impl, hwnd);
      return 0;
    case WM_DESTROY: {
      if (window->controller) window->controller->Close();
      window->webview = {};
      window->controller = {};
      window->hwnd = nullptr;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      // Closing the window ends the application; nothing stays behind in the tray.
      if (current_impl) {
        bool any_left = false;
        for (const auto& other : current_impl->windows) any_left = any_left || other->hwnd;
        if (!any_left) request_exit(*current_impl, 0);
      }
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

LRESULT CALLBACK messages_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  App::Impl* impl = impl_of(hwnd);
  // Only the queue says what to do; the message itself carries nothing.
  if (message == kWakeMessage) {
    if (impl && impl->queue) impl->queue->run_queued();
    return 0;
  }
  // The window goes with the application, not when someone else asks.
  if (message == WM_CLOSE) return 0;
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

bool LoopQueue::run(Task task) {
  if (GetCurrentThreadId() != loop_thread_) return run_later(std::move(task));
  if (!impl_) return false;
  task(*impl_);
  return true;
}

bool LoopQueue::run_later(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
  }
  // A wake-up that cannot be posted leaves the task for the next one, or for the loop.
  if (!PostMessageW(window_, kWakeMessage, 0, 0)) unannounced_ = true;
  return true;
}

void LoopQueue::run_unannounced() {
  if (unannounced_.exchange(false)) run_queued();
}

void LoopQueue::run_queued() {
  // One at a time, the lock released while a task runs: a task may queue another, and the queue
  // also runs inside a build's nested wait.
  while (impl_) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task(*impl_);
  }
}

void LoopQueue::close() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
  impl_ = nullptr;
}

namespace {

bool register_classes(App::Impl& impl) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = impl.icon;
  window_class.hIconSm = impl.small_icon;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  WNDCLASSEXW message_class{};
  message_class.cbSize = sizeof message_class;
  message_class.lpfnWndProc = messages_proc;
  message_class.hInstance = instance;
  message_class.lpszClassName = kMessageClass;
  return RegisterClassExW(&window_class) && RegisterClassExW(&message_class);
}

// Creates the window hidden, its client area sized for its DPI.
HWND create_window(WebWindow& window) {
  const std::wstring title = widen(window.config.title);
  HWND hwnd = CreateWindowExW(0, kWindowClass, title.c_str(), kWindowStyle, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                              GetModuleHandleW(nullptr), &window);
  if (!hwnd) return nullptr;
  window.hwnd = hwnd;
  const SIZE size = outer_size(window.config.width, window.config.height, dpi_of(hwnd));
  SetWindowPos(hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return hwnd;
}

std::string last_error_text() {
  char code[16];
  std::snprintf(code, sizeof code, "%lu", static_cast<unsigned long>(GetLastError()));
  return std::string("system error ") + code;
}

// Builds the inside of `app`: its windows with their web views.
std::expected<void, std::string> build_app(App& app, Config config, Hooks hooks) {
  if (config.windows.empty()) return std::unexpected("the configuration has no window");
  // This must precede the first window.
  become_dpi_aware();

  App::Impl* const impl = &app.impl();
  impl->app = &app;
  impl->config = std::move(config);
  impl->hooks = std::move(hooks);
  impl->loop_thread = GetCurrentThreadId();
  current_impl = impl;

  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return std::unexpected("cannot initialise COM on the window thread");
  impl->com_initialized = true;

  impl->icon = load_icon(SM_CXICON, SM_CYICON);
  impl->small_icon = load_icon(SM_CXSMICON, SM_CYSMICON);
  if (!impl->icon) std::fprintf(stderr, "[nurv] warning: cannot load the window icon\n");
  if (!register_classes(*impl)) {
    return std::unexpected("cannot register the window classes: " + last_error_text());
  }
  impl->messages = CreateWindowExW(0, kMessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), impl);
  if (!impl->messages)
    return std::unexpected("cannot create the message window: " + last_error_text());
  impl->queue = std::make_shared<LoopQueue>(*impl, impl->messages, impl->loop_thread);

  // The runtime first: without it there is no point in opening a window.
  if (auto ready = create_environment(*impl); !ready) return std::unexpected(ready.error());
  for (const auto& window_config : impl->config.windows) {
    auto window = std::make_unique<WebWindow>();
    window->config = window_config;
    impl->windows.push_back(std::move(window));
    if (!create_window(*impl->windows.back())) {
      return std::unexpected("cannot create the window: " + last_error_text());
    }
  }
  for (std::size_t i = 0; i < impl->windows.size(); ++i) {
    if (auto ready = create_webview(*impl, i); !ready) return std::unexpected(ready.error());
  }
  return {};
}

// Destroys the windows with their web views, and the tray icon; the application is exiting.
void close_windows(App::Impl& impl) {
  impl.exiting = true;
  destroy_tray(impl);
  for (auto& window : impl.windows) {
    if (window->hwnd) DestroyWindow(window->hwnd);
  }
}

}  // namespace

void request_exit(App::Impl& impl, int status) {
  if (impl.exiting) return;
  impl.exiting = true;
  impl.exit_status = status;
}

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::~App() = default;

App::Impl::~Impl() {
  destroy_tray(*this);
  exiting = true;
  for (auto& window : windows) {
    if (window->hwnd) DestroyWindow(window->hwnd);
  }
  windows.clear();
  environment = {};
  // Answers still on their way are dropped; later ones find the queue closed.
  if (queue) queue->close();
  if (messages) {
    SetWindowLongPtrW(messages, GWLP_USERDATA, 0);
    DestroyWindow(messages);
  }
  if (icon) DestroyIcon(icon);
  if (small_icon) DestroyIcon(small_icon);
  if (current_impl == this) current_impl = nullptr;
  if (com_initialized) CoUninitialize();
}

std::expected<std::unique_ptr<App>, std::string> build(Config config, Hooks hooks) {
  std::string app_name = config.app_name;
  // The application exists while it is built: the end of the session during one of the build's
  // waits runs the exit hook on it.
  auto app = std::make_unique<App>(std::make_unique<App::Impl>());
  auto built = build_app(*app, std::move(config), std::move(hooks));
  // An exit asked for meanwhile (the session ends, the window is closed) cuts the build short
  // and is no failure: `run` ends the program quietly.
  if (built || app->impl().exiting) return app;
  // The windows, and with them the page, are gone before the box runs its message loop.
  app.reset();
  show_failure(app_name, built.error());
  return std::unexpected(built.error());
}

int run(App& app) {
  auto& impl = app.impl();
  // An exit asked for during start-up: nothing is shown, and the exit event ends the program.
  if (impl.exiting) {
    run_exit_event(impl);
    return impl.exit_status;
  }
  for (auto& window : impl.windows) {
    if (!window->hwnd) continue;
    ShowWindow(window->hwnd, SW_SHOWNORMAL);
    UpdateWindow(window->hwnd);
  }
  if (impl.hooks.setup) {
    if (auto ready = impl.hooks.setup(app); !ready) {
      std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
      // The box runs a message loop of its own: the windows, and with them the page and its
      // commands, are gone before it opens.
      close_windows(impl);
      show_failure(impl.config.app_name, ready.error());
      return 101;
    }
  }
  MSG msg;
  for (;;) {
    // A full message queue refuses the wake-ups of tasks; the loop wakes for the messages that
    // fill it and runs such tasks before it waits again.
    impl.queue->run_unannounced();
    if (impl.exiting) break;
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      request_exit(impl, got == 0 ? static_cast<int>(msg.wParam) : 1);
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  // The exit event: the windows and the tray icon go away at once, then the exit hook runs on
  // this thread (unless the end of the session ran it already).
  for (auto& window : impl.windows) {
    if (window->hwnd) ShowWindow(window->hwnd, SW_HIDE);
  }
  run_exit_event(impl);
  return impl.exit_status;
}

void exit(App& app, int status) {
  auto& impl = app.impl();
  if (GetCurrentThreadId() == impl.loop_thread) {
    request_exit(impl, status);
  } else if (!impl.queue->run_later(
                 [status](App::Impl& loop_impl) { request_exit(loop_impl, status); })) {
    // The loop is gone: end the process at once with that status.
    ExitProcess(static_cast<UINT>(status));
  }
}

std::optional<Window> window(App& app, std::string_view label) {
  for (const auto& window : app.impl().windows) {
    if (window->hwnd && window->config.label == label) return Window(window->hwnd);
  }
  return std::nullopt;
}

void show(Window window) {
  ShowWindow(static_cast<HWND>(window.native()), SW_SHOW);
}

void unminimize(Window window) {
  HWND hwnd = static_cast<HWND>(window.native());
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
}

void focus(Window window) {
  HWND hwnd = static_cast<HWND>(window.native());
  SetForegroundWindow(hwnd);
  SetFocus(hwnd);
}

}  // namespace nurv::shell
