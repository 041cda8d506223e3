/*
 * Creates the application state at start-up, lays out its data folder, and stops every supervisor
 * at exit. Supervisors are copied out of the table under its mutex and then killed with the lock
 * released, so a kill that waits out its grace period never holds the table.
 */
#include "app/lifecycle.hpp"

#include <iostream>
#include <vector>

#include "bootstrap/setup_manager.hpp"
#include "paths/layout.hpp"
#include "paths/migration.hpp"
#include "supervisor/supervisor.hpp"

namespace nurv::app {

inline constexpr std::uint64_t kExitGraceMs = 5000;

std::unique_ptr<AppState> create_app_state(std::filesystem::path data_dir,
                                           std::optional<std::string> warning, bool legacy_fallback,
                                           std::ostream& err,
                                           std::filesystem::path unsettled_copy_dir) {
  // The warning is flushed at once, before the state and window exist.
  if (warning) err << "[nurv] " << *warning << '\n' << std::flush;
  return std::make_unique<AppState>(std::move(data_dir), std::move(warning), legacy_fallback,
                                    std::move(unsettled_copy_dir));
}

std::unique_ptr<AppState> start_up() {
  paths::DataDirResolution resolution = paths::resolve_data_dir();
  // A run on the previous product's folder keeps its own at hand, for a revoke.
  std::filesystem::path unsettled_copy_dir =
      resolution.legacy_fallback ? paths::data_dir() : std::filesystem::path();
  return create_app_state(std::move(resolution.path), std::move(resolution.warning),
                          resolution.legacy_fallback, std::cerr, std::move(unsettled_copy_dir));
}

void lay_out_data_dir(const AppState& state, std::ostream& err) {
  // A layout failure is only reported; the state is left as it is and start-up goes on.
  if (auto made = paths::ensure_layout(state.data_dir); !made) {
    err << "[nurv] cannot create data dir: " << made.error().text << '\n' << std::flush;
  }
}

void lay_out_data_dir(const AppState& state) {
  lay_out_data_dir(state, std::cerr);
}

void shut_down(AppState& state) {
  std::vector<std::shared_ptr<Supervisor>> supervisors;
  {
    std::lock_guard lock(state.supervisors_mutex);
    for (const auto& [id, supervisor] : state.supervisors) supervisors.push_back(supervisor);
  }
  // The kills run in turn, each with the full kExitGraceMs grace period.
  for (const auto& supervisor : supervisors) supervisor->kill(kExitGraceMs);
  // The setup manager is shut down only after every supervisor has been stopped.
  state.setup_manager->shutdown();
}

}  // namespace nurv::app
