// The tray icon on Windows: a notification-area icon (Shell_NotifyIconW) owned by a hidden
// top-level window, which also hears the taskbar's "TaskbarCreated" broadcast and then adds the
// icon again (message-only windows get no broadcasts). Button events reach `on_click`; the right
// button (or the keyboard) opens the menu, as does the left button with `menu_on_left_click`.

#include <cwchar>
#include <string>

#include "platform/wide_text_windows.hpp"
#include "shell/app_windows.hpp"

namespace nurv::shell {

namespace {

constexpr wchar_t kTrayClass[] = L"NurvWorkerTray";
constexpr UINT kIconId = 1;

bool add_icon(TrayState& tray) {
  if (!Shell_NotifyIconW(NIM_ADD, &tray.icon)) return false;
  NOTIFYICONDATAW version = tray.icon;
  version.uVersion = NOTIFYICON_VERSION_4;
  tray.version4 = Shell_NotifyIconW(NIM_SETVERSION, &version);
  return true;
}

// The menu's modal loop delivers messages sent by other threads and programs; WM_ENDSESSION
// among them runs the exit event, which destroys the tray. So nothing of the tray is held across
// the loop: it is looked up again afterwards, and the choice counts only while the same tray is
// there and the application is not exiting.
void open_menu(App::Impl& impl) {
  const TrayState* opened = impl.tray.get();
  if (!opened || impl.exiting) return;
  POINT at;
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if its window is in the foreground.
  SetForegroundWindow(opened->window);
  const UINT chosen =
      static_cast<UINT>(TrackPopupMenu(opened->menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                       at.x, at.y, 0, opened->window, nullptr));
  TrayState* tray = impl.tray.get();
  if (!tray || tray != opened || impl.exiting) return;
  PostMessageW(tray->window, WM_NULL, 0, 0);
  if (chosen == 0 || chosen > tray->config.menu.size() || !tray->config.on_menu) return;
  const std::string id = tray->config.menu[chosen - 1].id;
  tray->config.on_menu(*impl.app, id);
}

// Runs the click hook. The hook may let the session end (showing the window delivers what
// Windows sends), whose exit event destroys the tray; so the hook runs from a copy of its own,
// and the tray is looked up again afterwards, as in open_menu. Returns the tray while the same one
// is there and the application is not exiting, else null.
const TrayState* click(App::Impl& impl, MouseButton button, ButtonState state) {
  const TrayState* clicked = impl.tray.get();
  if (!clicked || impl.exiting) return nullptr;
  if (const auto on_click = clicked->config.on_click) on_click(*impl.app, TrayClick{button, state});
  const TrayState* tray = impl.tray.get();
  return tray == clicked && !impl.exiting ? tray : nullptr;
}

void on_notification(App::Impl& impl, UINT event) {
  switch (event) {
    case WM_LBUTTONDOWN:
      click(impl, MouseButton::Left, ButtonState::Down);
      break;
    case WM_LBUTTONUP:
      if (const TrayState* tray = click(impl, MouseButton::Left, ButtonState::Up);
          tray && tray->config.menu_on_left_click) {
        open_menu(impl);
      }
      break;
    case WM_MBUTTONDOWN:
      click(impl, MouseButton::Middle, ButtonState::Down);
      break;
    case WM_MBUTTONUP:
      click(impl, MouseButton::Middle, ButtonState::Up);
      break;
    case WM_RBUTTONDOWN:
      click(impl, MouseButton::Right, ButtonState::Down);
      break;
    case WM_RBUTTONUP:
      if (const TrayState* tray = click(impl, MouseButton::Right, ButtonState::Up);
          tray && !tray->version4) {
        open_menu(impl);
      }
      break;
    case WM_CONTEXTMENU:
      open_menu(impl);
      break;
    default:
      break;
  }
}

LRESULT CALLBACK tray_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  auto* impl = reinterpret_cast<App::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (impl && impl->tray && !impl->exiting) {
    TrayState& tray = *impl->tray;
    if (message == kTrayMessage) {
      // NOTIFYICON_VERSION_4 puts the event in the low word; older hosts send it whole.
      on_notification(*impl, tray.version4 ? LOWORD(lparam) : static_cast<UINT>(lparam));
      return 0;
    }
    if (tray.taskbar_created != 0 && message == tray.taskbar_created) {
      add_icon(tray);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

std::string error_text(const char* what) {
  return std::string(what) + " (system error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

void destroy_tray(App::Impl& impl) {
  if (!impl.tray) return;
  TrayState& tray = *impl.tray;
  Shell_NotifyIconW(NIM_DELETE, &tray.icon);
  if (tray.window) DestroyWindow(tray.window);
  if (tray.menu) DestroyMenu(tray.menu);
  impl.tray.reset();
}

std::expected<void, std::string> add_tray(App& app, TrayConfig config) {
  auto& impl = app.impl();
  if (impl.tray) return std::unexpected("the tray icon exists already");
  if (config.id.empty()) return std::unexpected("the tray icon needs an id");

  auto tray = std::make_unique<TrayState>();
  tray->menu = CreatePopupMenu();
  if (!tray->menu) return std::unexpected(error_text("cannot create the tray menu"));
  for (std::size_t i = 0; i < config.menu.size(); ++i) {
    const std::wstring text = platform::widen(config.menu[i].text);
    const UINT flags = MF_STRING | (config.menu[i].enabled ? MF_ENABLED : MF_GRAYED);
    if (!AppendMenuW(tray->menu, flags, i + 1, text.c_str())) {
      std::string error = error_text("cannot create the tray menu");
      DestroyMenu(tray->menu);
      return std::unexpected(error);
    }
  }

  WNDCLASSEXW tray_class{};
  tray_class.cbSize = sizeof tray_class;
  tray_class.lpfnWndProc = tray_proc;
  tray_class.hInstance = GetModuleHandleW(nullptr);
  tray_class.lpszClassName = kTrayClass;
  RegisterClassExW(&tray_class);
  // Never shown; a top-level window so that it hears the taskbar's broadcasts.
  tray->window = CreateWindowExW(0, kTrayClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), &impl);
  if (!tray->window) {
    std::string error = error_text("cannot create the tray window");
    DestroyMenu(tray->menu);
    return std::unexpected(error);
  }
  tray->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");

  NOTIFYICONDATAW& icon = tray->icon;
  icon.cbSize = sizeof icon;
  icon.hWnd = tray->window;
  icon.uID = kIconId;
  icon.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP;
  icon.uCallbackMessage = kTrayMessage;
  const std::wstring tooltip = platform::widen(config.tooltip);
  std::wcsncpy(icon.szTip, tooltip.c_str(), std::size(icon.szTip) - 1);
  if (config.use_default_icon && impl.icon) {
    icon.uFlags |= NIF_ICON;
    icon.hIcon = impl.icon;
  }
  tray->config = std::move(config);
  impl.tray = std::move(tray);
  if (!add_icon(*impl.tray)) {
    std::string error = error_text("cannot add the tray icon");
    destroy_tray(impl);
    return std::unexpected(error);
  }
  return {};
}

}  // namespace nurv::shell
