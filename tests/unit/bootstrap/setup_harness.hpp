#pragma once
// A setup run against the test runtime: own folders, own port, short waits, a loopback
// installer download, the test installer and the test `ollama`. The setup port is held from the
// start until a server listens on it, so no other program takes it meanwhile.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "bootstrap/detection.hpp"
#include "bootstrap/setup_manager.hpp"
#include "bootstrap/sha256_file.hpp"
#include "support/remove_tree.hpp"
#include "test_os.hpp"
#include "test_runtime.hpp"

namespace nurv::testing {

namespace fs = std::filesystem;

// Whether a server binds a held port while the hold lasts: on Linux both reuse addresses, and a
// socket that does not listen leaves the port to one that does, so the port is never free.
// Winsock shares no port so.
#ifdef _WIN32
inline constexpr bool kServerBindsNextToTheHold = false;
#else
inline constexpr bool kServerBindsNextToTheHold = true;
#endif

// The runtime's executable as the search looks for it: "ollama", or "ollama.exe" on Windows.
inline const fs::path kOllamaFile = fs::path(NURV_TEST_OLLAMA).filename();

// One observed record, reduced to what the sequences are about.
struct Step {
  SetupPhase phase;
  std::string message;
  bool running;
  bool operator==(const Step&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Step& step) {
  return out << "{" << phase_text(step.phase) << ", \"" << step.message << "\", "
             << (step.running ? "running" : "idle") << "}";
}

class SetupHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ =
        fs::temp_directory_path() / (std::string("nurv-setup-") + info->test_suite_name() + "-" +
                                     info->name() + "-" + std::to_string(test::os::process_id()));
    remove_tree(root_);
    fs::create_directories(bin_dir());
    port_ = setup_port_.emplace().port();
    installer_digest_ = *sha256_file(NURV_TEST_INSTALLER);

    config_.runtime_port = port_;
    config_.installer_folder = root_ / "installer";
    // Nothing listens there until a test runs a release server.
    config_.installer_url = "http://127.0.0.1:" + std::to_string(no_release_server_.port()) +
                            "/download/OllamaSetup.exe";
    config_.expected_installer_sha256 = installer_digest_;
    config_.automatic_install = true;
    config_.executable_wait = std::chrono::seconds(3);
    config_.executable_poll = std::chrono::milliseconds(50);
    config_.server_wait = std::chrono::seconds(20);
    config_.server_poll = std::chrono::milliseconds(50);
    set_search_path(bin_dir().string());

    // What the test installer and the test `ollama` started by setup read.
    set_env("OLLAMA_HOST", "127.0.0.1:" + std::to_string(port_));
    set_env("NURV_TEST_INSTALLER_TARGET", bin_dir().string());
  }

  void TearDown() override {
    if (manager_) {
      manager_->shutdown();
      wait_idle();
    }
    for (const auto& name : env_set_) test::os::unset_env(name);
    runtime_.reset();
    download_.reset();
    remove_tree(root_);
  }

  fs::path bin_dir() const { return root_ / "bin"; }
  fs::path installer_path() const {
    return root_ / "installer" / ("OllamaSetup-" + config_.installer_version + ".exe");
  }

  void set_env(const std::string& name, const std::string& value) {
    test::os::set_env(name, value);
    env_set_.push_back(name);
  }

  void set_search_path(const std::string& path) {
    config_.env = [path](const std::string& name) -> std::optional<std::string> {
      if (name == "PATH") return path;
      return std::nullopt;
    };
  }

  // A runtime that already answers on the setup port.
  test::TestRuntime& run_runtime(test::TestRuntimeOptions options = {}) {
    if (setup_port_) {
      runtime_ = std::make_unique<test::TestRuntime>(std::move(options), std::move(*setup_port_));
      setup_port_.reset();
    } else {
      runtime_ = std::make_unique<test::TestRuntime>(std::move(options), port_);
    }
    return *runtime_;
  }
  // The test `ollama` that setup starts either never listens (muted) or listens on the setup
  // port. A muted one leaves the port held, so that nothing answers there.
  void mute_runtime(bool muted) {
    set_env("NURV_TEST_RUNTIME_MUTE", muted ? "1" : "0");
    runtime_muted_ = muted;
  }
  // How setup starts the runtime's server here (tests that watch the start call it too). Where
  // the server cannot bind the setup port next to the hold, the hold ends just before the start,
  // unless the server is muted.
  std::expected<platform::Process, platform::SystemError> spawn_runtime(
      const platform::ProcessSpec& spec) {
    if (!kServerBindsNextToTheHold && !runtime_muted_) setup_port_.reset();
    return platform::spawn_process(spec);
  }
  // The installer's release server on its own port.
  test::TestRuntime& run_download(test::TestRuntimeOptions options = {}) {
    if (options.download_file.empty()) options.download_file = NURV_TEST_INSTALLER;
    download_ = std::make_unique<test::TestRuntime>(std::move(options));
    config_.installer_url = download_->url("/download/OllamaSetup.exe");
    return *download_;
  }

  // Where each row of a table of runs starts: no servers, no manager, an empty search folder.
  void start_afresh() {
    runtime_.reset();
    download_.reset();
    manager_.reset();
    if (!setup_port_) setup_port_.emplace(port_);
    remove_tree(bin_dir());
    fs::create_directories(bin_dir());
  }

  // A file named like the runtime's executable where the search path looks.
  void place_fake_ollama() { std::ofstream(bin_dir() / kOllamaFile) << "not run\n"; }
  // The test `ollama`, runnable.
  void place_test_ollama() {
    fs::copy_file(NURV_TEST_OLLAMA, bin_dir() / kOllamaFile, fs::copy_options::overwrite_existing);
  }

  SetupManager& manager() {
    if (!manager_) {
      shared_ = std::make_shared<SetupShared>(config_);
      shared_->observer = [this](const SetupStatus& status) {
        std::lock_guard guard(records_mutex_);
        records_.push_back(status);
        thread_names_.push_back(test::os::current_thread_name());
      };
      shared_->spawn_server = [this](const platform::ProcessSpec& spec) {
        return spawn_runtime(spec);
      };
      manager_ = std::make_unique<SetupManager>(shared_);
    }
    return *manager_;
  }

  void wait_idle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (shared_->busy.load()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "setup did not end";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Starts setup and waits for its thread to end; gives the final record.
  SetupStatus run_to_end() {
    EXPECT_TRUE(manager().start());
    wait_idle();
    return manager().status();
  }

  std::vector<SetupStatus> records() {
    std::lock_guard guard(records_mutex_);
    return records_;
  }

  // The observed records with repeats of the same phase, message and running flag folded.
  std::vector<Step> steps() {
    std::vector<Step> steps;
    for (const auto& record : records()) {
      Step step{record.phase, record.message, record.running};
      if (steps.empty() || !(steps.back() == step)) steps.push_back(step);
    }
    return steps;
  }

  std::vector<SetupPhase> phases() {
    std::vector<SetupPhase> phases;
    for (const auto& step : steps()) {
      if (phases.empty() || phases.back() != step.phase) phases.push_back(step.phase);
    }
    return phases;
  }

  fs::path root_;
  std::optional<test::os::ReservedPort> setup_port_;
  test::os::ReservedPort no_release_server_;
  bool runtime_muted_ = false;
  std::uint16_t port_ = 0;
  std::string installer_digest_;
  SetupConfig config_;
  std::shared_ptr<SetupShared> shared_;
  std::unique_ptr<SetupManager> manager_;
  std::unique_ptr<test::TestRuntime> runtime_, download_;
  std::mutex records_mutex_;
  std::vector<SetupStatus> records_;
  std::vector<std::string> thread_names_;
  std::vector<std::string> env_set_;
};

}  // namespace nurv::testing
