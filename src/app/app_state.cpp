/*
 * Builds the shared application state with a new setup manager and finds the supervisor a command
 * acts on.
 */
#include "app/app_state.hpp"

#include "bootstrap/setup_manager.hpp"

namespace nurv::app {

AppState::AppState(std::filesystem::path data_dir, std::optional<std::string> data_dir_warning,
                   bool legacy_fallback, std::filesystem::path unsettled_copy_dir)
    : data_dir(std::move(data_dir)),
      data_dir_warning(std::move(data_dir_warning)),
      legacy_fallback(legacy_fallback),
      unsettled_copy_dir(std::move(unsettled_copy_dir)),
      setup_manager(std::make_shared<SetupManager>()) {}

AppState::~AppState() = default;

std::shared_ptr<Supervisor> supervisor_for(AppState& state,
                                           std::optional<std::string_view> handle) {
  // The id is copied out before current_mutex is released, so the two mutexes are taken one after
  // the other and never together.
  std::string id;
  if (handle) {
    id = *handle;
  } else {
    std::lock_guard lock(state.current_mutex);
    if (!state.current_handle) return nullptr;
    id = *state.current_handle;
  }
  std::lock_guard lock(state.supervisors_mutex);
  auto it = state.supervisors.find(id);
  // The shared pointer keeps the supervisor alive after the table lock is dropped, even if its
  // entry is removed meanwhile.
  return it == state.supervisors.end() ? nullptr : it->second;
}

}  // namespace nurv::app
