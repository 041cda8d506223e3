#pragma once
// What the tray's menu does to the current worker. The window shell builds the menu from
// kTrayMenu and, for a chosen item, calls the matching function here; showing the window and
// asking the application to exit stay with the shell.

#include <array>
#include <string_view>

#include "app/app_state.hpp"

namespace nurv::app {

struct TrayMenuItem {
  std::string_view id;
  std::string_view text;
};

inline constexpr std::array<TrayMenuItem, 4> kTrayMenu{{
    {"show", "Show"},
    {"pause", "Pause"},
    {"resume", "Resume"},
    {"quit", "Quit"},
}};

inline constexpr std::string_view kTrayId = "tarnek-worker";
inline constexpr std::string_view kTrayTooltip = "NURV Worker";

// "Pause": pauses the current worker with a 5,000 ms grace period; nothing without one.
void pause_current_worker(AppState& state);
// "Resume": resumes the current worker; a refusal is dropped (the supervisor records it as its
// last error, which the page shows). Nothing without one.
void resume_current_worker(AppState& state);
// "Quit", before the shell asks for an exit with status 0: stops the current worker with a
// 5,000 ms grace period and returns once it has stopped; returns at once without one.
void stop_current_worker(AppState& state);

}  // namespace nurv::app
