#pragma once
// The window-independent half of the program's start-up and shut-down, which the window shell
// (and the bridge test tool) call in this order: start_up before the shell is built,
// lay_out_data_dir from the setup hook, shut_down from the exit hook on the exit event.

#include <iosfwd>
#include <memory>

#include "app/app_state.hpp"

namespace nurv::app {

// Resolves the data folder, writes its warning to standard error as "[nurv] <warning>", and
// creates the state with a new setup manager, an empty supervisor table and no current id.
std::unique_ptr<AppState> start_up();

// The same from a resolution already made; the warning line goes to `err`.
std::unique_ptr<AppState> create_app_state(std::filesystem::path data_dir,
                                           std::optional<std::string> warning, bool legacy_fallback,
                                           std::ostream& err,
                                           std::filesystem::path unsettled_copy_dir = {});

// The setup hook's first step: creates the data folder's layout. A failure is written to `err`
// as "[nurv] cannot create data dir: <error>" and start-up goes on.
void lay_out_data_dir(const AppState& state, std::ostream& err);
void lay_out_data_dir(const AppState& state);

// The exit hook: stops every supervisor in the table, one after another, with a 5,000 ms grace
// period (the table is left as it is), then shuts the setup manager down.
void shut_down(AppState& state);

}  // namespace nurv::app
