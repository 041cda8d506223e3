// Start-up and shut-down without a window, and the tray's actions on the current worker.

#include <fstream>
#include <sstream>
#include <string>

#include "app/tray_actions.hpp"
#include "bridge_fixture.hpp"

namespace nurv::bridge::testing {
namespace {

TEST(StartUp, WritesTheResolutionWarningAsOneLine) {
  std::ostringstream err;
  auto state = app::create_app_state("/tmp/Tarnek", "could not copy", true, err);
  EXPECT_EQ(err.str(), "[nurv] could not copy\n");
  EXPECT_TRUE(state->legacy_fallback);
  EXPECT_EQ(state->data_dir_warning, "could not copy");

  std::ostringstream quiet;
  app::create_app_state("/tmp/NURV", std::nullopt, false, quiet);
  EXPECT_EQ(quiet.str(), "");
}

TEST(StartUp, LayoutFailureIsReportedAndStartUpGoesOn) {
  TempDir dir;
  write_file(dir.path() / "file", "x");
  std::ostringstream err;
  auto state = app::create_app_state(dir.path() / "file" / "NURV", std::nullopt, false, err);
  app::lay_out_data_dir(*state, err);
  EXPECT_TRUE(err.str().starts_with("[nurv] cannot create data dir: ")) << err.str();
  EXPECT_TRUE(err.str().ends_with("\n"));

  std::ostringstream fine;
  auto good = app::create_app_state(dir.path() / "NURV", std::nullopt, false, fine);
  app::lay_out_data_dir(*good, fine);
  EXPECT_EQ(fine.str(), "");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "NURV" / "logs"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "NURV" / "model-cache"));
}

// A run that falls back to the previous product's folder keeps the new folder at hand, where a
// revoke must also remove a copy that could not be settled.
TEST(StartUp, AFallBackKeepsTheNewFolderForTheRevoke) {
  TempDir dir;
#ifdef _WIN32
  ScopedEnv folders("APPDATA", dir.path().string());
#else
  ScopedEnv folders("XDG_DATA_HOME", dir.path().string());
#endif
  write_file(dir.path() / "NURV", "not a folder");  // the new folder cannot be made
  auto fallen_back = app::start_up();
  EXPECT_TRUE(fallen_back->legacy_fallback);
  EXPECT_EQ(fallen_back->data_dir, dir.path() / "Tarnek");
  EXPECT_EQ(fallen_back->unsettled_copy_dir, dir.path() / "NURV");

  std::filesystem::remove(dir.path() / "NURV");
  auto fine = app::start_up();
  EXPECT_FALSE(fine->legacy_fallback);
  EXPECT_TRUE(fine->unsettled_copy_dir.empty());
}

class Lifecycle : public BridgeTest {};

TEST_F(Lifecycle, ExitHookWithNoWorkers) {
  app::shut_down(*state_);
  EXPECT_EQ(ok("coreStatus"), "null");
}

TEST_F(Lifecycle, ExitHookStopsWorkersAndLeavesTheTable) {
  const std::string id = start_worker();
  app::shut_down(*state_);
  EXPECT_EQ(state_of(id), "DOWN");  // still in the table
  EXPECT_EQ(ok("workerSetupStatus").find("\"running\":false"), 1u);
}

TEST_F(Lifecycle, ExitHookStopsTheRuntimeServerThatSetupStarted) {
  // The stand-in runtime is the only one on the search path. Its server never answers, so setup
  // waits for it, holding the server it started.
  ScopedEnv path("PATH", NURV_TEST_OLLAMA_DIR);
  ScopedEnv mute("NURV_TEST_RUNTIME_MUTE", "1");
  const auto pid_file = dir_.path() / "server-pid";
  ScopedEnv pid_report("NURV_TEST_RUNTIME_PID_FILE", pid_file.string());
  EXPECT_EQ(ok("startWorkerSetup"), "null");
  std::string pid_line;
  ASSERT_TRUE(wait_until([&] {
    std::ifstream in(pid_file);
    return std::getline(in, pid_line) && !in.eof();  // the whole line, with its line feed
  })) << "setup started no runtime server";
  const auto pid = static_cast<std::uint32_t>(std::stoul(pid_line));
  ASSERT_TRUE(nurv::test::os::process_running(pid));
  app::shut_down(*state_);
  const bool running = nurv::test::os::process_running(pid);
  if (running) nurv::test::os::kill_process(pid);
  EXPECT_FALSE(running) << "the runtime server that setup started outlived the exit";
}

TEST_F(Lifecycle, TrayActionsActOnTheCurrentWorker) {
  // Without a worker they do nothing.
  app::pause_current_worker(*state_);
  app::resume_current_worker(*state_);
  app::stop_current_worker(*state_);
  EXPECT_EQ(ok("coreStatus"), "null");

  const std::string id = start_worker();
  app::pause_current_worker(*state_);
  EXPECT_EQ(state_of(id), "PAUSED");
  app::resume_current_worker(*state_);
  EXPECT_TRUE(wait_until([&] { return state_of(id) == "RUNNING"; }));
  app::stop_current_worker(*state_);
  EXPECT_EQ(state_of(id), "DOWN");
  // The exit hook that follows a Quit finds the worker stopped already.
  app::shut_down(*state_);
  EXPECT_EQ(state_of(id), "DOWN");
}

}  // namespace
}  // namespace nurv::bridge::testing
