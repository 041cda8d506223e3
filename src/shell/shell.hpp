#pragma once
// The window shell: one application with web-view windows that show the embedded page, a
// command handler that the page reaches through `window.__NURV__.invoke`, a setup hook, an exit
// hook, a tray icon, and the event loop. Nothing here is tied to one windowing system; the
// backend lives in the per-OS source files next to this header.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nurv::shell {

// The running application. Created by `build`; its inside belongs to the backend.
class App {
 public:
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct WindowConfig {
  std::string label;  // the name by which the window is looked up
  std::string title;
  double width = 800;
  double height = 600;
  double min_width = 0;
  double min_height = 0;
  std::string entry_page;  // path of the page's entry file among the assets, e.g. "index.html"
};

// The decompressed bytes of a page file by path from the page root ("/index.html"), or nothing.
using AssetLookup = std::function<std::optional<std::string>(std::string_view path)>;

struct Config {
  std::string app_id;    // reverse-domain application identifier
  std::string app_name;  // shown by the desktop, e.g. "NURV Worker"
  std::vector<WindowConfig> windows;
  AssetLookup assets;
  // The default window icon as PNG files, largest last; empty for none.
  std::vector<std::string_view> icon_pngs;
};

// Settles one page call. Call it exactly once, from any thread: on the event-loop thread the
// answer goes out at once, from any other thread it is carried to the event loop first.
// `ok` true: `json` is the result's JSON text; false: the rejection value's JSON text.
// A Respond dropped without being called rejects the call, so no promise stays pending.
using Respond = std::function<void(bool ok, std::string json)>;

struct Hooks {
  // Called on the event-loop thread for every page call, one at a time.
  std::function<void(App&, std::string_view command, std::string_view args_json, Respond)> command;
  // Called once on the event-loop thread when the loop is ready; a failure ends the program.
  std::function<std::expected<void, std::string>(App&)> setup;
  // Called once on the event-loop thread when the application exits.
  std::function<void(App&)> exit;
};

// Builds the application and creates its windows. The error is the shell's description.
std::expected<std::unique_ptr<App>, std::string> build(Config config, Hooks hooks);

// Runs the event loop until the application exits; returns the exit status.
int run(App& app);

// Asks the application to exit with `status`. Safe from any thread. The exit hook runs on the
// event-loop thread before `run` returns.
void exit(App& app, int status);

// A window of the application, looked up by label.
class Window {
 public:
  explicit Window(void* native) : native_(native) {}
  void* native() const { return native_; }

 private:
  void* native_;
};
std::optional<Window> window(App& app, std::string_view label);
void show(Window window);
void unminimize(Window window);
void focus(Window window);

// The tray icon.
struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

enum class MouseButton { Left, Middle, Right };
enum class ButtonState { Down, Up };
struct TrayClick {
  MouseButton button;
  ButtonState state;
};

struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = true;
  bool use_default_icon = true;  // the default window icon from the configuration, if any
  std::function<void(App&, std::string_view item_id)> on_menu;
  std::function<void(App&, TrayClick)> on_click;
};

// Creates the tray icon; it stays for the rest of the run.
std::expected<void, std::string> add_tray(App& app, TrayConfig config);

}  // namespace nurv::shell
