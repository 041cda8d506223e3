// nurv-worker: finds the data folder, creates the application state, builds the window shell with
// the built-in configuration and the embedded page, installs the command handler, the setup hook
// (data folder layout, tray) and the exit hook, and runs the event loop.

#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/lifecycle.hpp"
#include "app/tray_actions.hpp"
#include "assets/assets.hpp"
#include "bridge/dispatch.hpp"
#include "config/shell_config.hpp"
#include "platform/dll_search.hpp"
#include "shell/shell.hpp"
#include "shell/window_icons.hpp"

namespace {

using nurv::app::AppState;

// Exit status used when the shell cannot be built. Otherwise run returns the event loop's own
// status.
constexpr int kBuildFailureStatus = 101;

// Copies the built-in configuration into strings and vectors owned by the shell. Page assets are
// served through the embedded asset lookup, and the icons are the window icon PNGs.
nurv::shell::Config shell_config() {
  const auto& config = nurv::config::kShellConfig;
  nurv::shell::Config shell;
  shell.app_id = std::string(config.identifier);
  shell.app_name = std::string(config.package.product_name);
  for (const auto& window : config.windows) {
    shell.windows.push_back({.label = std::string(window.label),
                             .title = std::string(window.title),
                             .width = window.width,
                             .height = window.height,
                             .min_width = window.min_width,
                             .min_height = window.min_height,
                             .entry_page = std::string(window.entry_page)});
  }
  shell.assets = [](std::string_view path) { return nurv::assets::lookup(path); };
  auto icons = nurv::shell::window_icon_pngs();
  shell.icon_pngs.assign(icons.begin(), icons.end());
  return shell;
}

// Does nothing when no window has the main window's label. Otherwise it shows, unminimizes and
// focuses the window, so a hidden or minimized window comes to the front.
void show_main_window(nurv::shell::App& app) {
  auto window = nurv::shell::window(app, nurv::config::kMainWindow.label);
  if (!window) return;
  nurv::shell::show(*window);
  nurv::shell::unminimize(*window);
  nurv::shell::focus(*window);
}

// Menu item ids other than these four are ignored. Quit stops the current worker before asking the
// shell to exit with status 0.
void handle_menu_event(nurv::shell::App& app, AppState& state, std::string_view item) {
  if (item == "show") {
    show_main_window(app);
  } else if (item == "pause") {
    nurv::app::pause_current_worker(state);
  } else if (item == "resume") {
    nurv::app::resume_current_worker(state);
  } else if (item == "quit") {
    nurv::app::stop_current_worker(state);
    nurv::shell::exit(app, 0);
  }
}

std::expected<void, std::string> build_tray(nurv::shell::App& app, AppState& state) {
  nurv::shell::TrayConfig tray;
  tray.id = std::string(nurv::app::kTrayId);
  tray.tooltip = std::string(nurv::app::kTrayTooltip);
  for (const auto& item : nurv::app::kTrayMenu) {
    tray.menu.push_back({.id = std::string(item.id), .text = std::string(item.text)});
  }
  // The menu does not open on a left click. Instead, on_click shows the main window when the left
  // button is released.
  tray.menu_on_left_click = false;
  // state is captured by reference; it is owned by run's unique_ptr, which stays alive until the
  // event loop returns.
  tray.on_menu = [&state](nurv::shell::App& app, std::string_view item) {
    handle_menu_event(app, state, item);
  };
  tray.on_click = [](nurv::shell::App& app, nurv::shell::TrayClick click) {
    if (click.button == nurv::shell::MouseButton::Left &&
        click.state == nurv::shell::ButtonState::Up) {
      show_main_window(app);
    }
  };
  return nurv::shell::add_tray(app, std::move(tray));
}

int run() {
  nurv::platform::restrict_dll_search();
  std::unique_ptr<AppState> state = nurv::app::start_up();

  nurv::shell::Hooks hooks;
  // Each page command goes to the bridge, and the answer's ok flag and JSON are handed to the
  // shell's respond. For workerChat, respond is called from a pool thread.
  hooks.command = [&state](nurv::shell::App&, std::string_view command, std::string_view args,
                           nurv::shell::Respond respond) {
    nurv::bridge::dispatch(*state, command, args, [respond](nurv::bridge::Answer answer) {
      respond(answer.ok, std::move(answer.json));
    });
  };
  // Setup lays out the data folder, then builds the tray. A tray failure's message becomes the
  // setup hook's failure.
  hooks.setup = [&state](nurv::shell::App& app) -> std::expected<void, std::string> {
    nurv::app::lay_out_data_dir(*state);
    return build_tray(app, *state);
  };
  // Every hook captures the unique_ptr by reference, so each relies on it living until shell::run
  // returns.
  hooks.exit = [&state](nurv::shell::App&) { nurv::app::shut_down(*state); };

  auto app = nurv::shell::build(shell_config(), std::move(hooks));
  // A build failure is printed to stderr, and the event loop never runs.
  if (!app) {
    std::fprintf(stderr, "error while building NURV Worker: %s\n", app.error().c_str());
    return kBuildFailureStatus;
  }
  return nurv::shell::run(**app);
}

}  // namespace

int main() {
  return run();
}
