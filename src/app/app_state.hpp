#pragma once
// The one application state shared by every command, the tray and the exit hook. It lives for the
// whole run. Its two mutexes (over the supervisor table and over the current id) are never held
// together, and nothing else runs while either is held.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/task_pool.hpp"

namespace nurv {
class Supervisor;
class SetupManager;
}  // namespace nurv

namespace nurv::app {

struct AppState {
  AppState(std::filesystem::path data_dir, std::optional<std::string> data_dir_warning,
           bool legacy_fallback, std::filesystem::path unsettled_copy_dir = {});
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  ~AppState();

  const std::filesystem::path data_dir;
  const std::optional<std::string> data_dir_warning;
  const bool legacy_fallback;
  // On a run on the previous product's folder, the new folder, where a copy that could not be
  // settled waits (a revoke removes it); empty otherwise.
  const std::filesystem::path unsettled_copy_dir;
  const std::shared_ptr<SetupManager> setup_manager;

  std::mutex supervisors_mutex;
  std::map<std::string, std::shared_ptr<Supervisor>> supervisors;  // at most one entry

  std::mutex current_mutex;
  std::optional<std::string> current_handle;  // the supervisor most recently stored

  // Runs the chats, off the thread of the other commands.
  bridge::TaskPool chat_pool{4};
};

// The supervisor a command acts on: the one named by the handle, else the current one. An id that
// is not in the table gives none.
std::shared_ptr<Supervisor> supervisor_for(AppState& state,
                                           std::optional<std::string_view> handle = std::nullopt);

}  // namespace nurv::app
