#pragma once
// Shared helpers for the supervisor tests: a temporary data folder, a config that runs the test
// worker, and waits on the supervisor's condition variable with generous deadlines.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "supervisor/supervisor.hpp"
#include "support/remove_tree.hpp"
#include "test_os.hpp"

#ifdef _WIN32
#include <tlhelp32.h>
#else
#include <unistd.h>
#endif

namespace nurv::testing {

inline constexpr auto kGenerous = std::chrono::seconds(30);

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits until the predicate holds on the supervisor's state, or the generous deadline passes.
inline bool wait_until(Supervisor& supervisor, const std::function<bool(const Inner&)>& holds,
                       std::chrono::milliseconds limit = kGenerous) {
  auto inner = supervisor.lock();
  return supervisor.changed().wait_for(inner.lock(), limit, [&] { return holds(*inner); });
}

inline bool wait_for_state(Supervisor& supervisor, WorkerState state) {
  return wait_until(supervisor, [&](const Inner& inner) { return inner.state == state; });
}

// Polls a condition that the supervisor does not signal (files, processes, threads).
inline bool eventually(const std::function<bool()>& holds,
                       std::chrono::milliseconds limit = kGenerous) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The environment blocks that the test worker wrote, one map per launch.
inline std::vector<std::map<std::string, std::string>> read_env_blocks(
    const std::filesystem::path& file) {
  std::vector<std::map<std::string, std::string>> blocks(1);
  std::istringstream lines(read_text(file));
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "--- end of environment ---") {
      blocks.emplace_back();
      continue;
    }
    auto eq = line.find('=');
    if (eq != std::string::npos) blocks.back()[line.substr(0, eq)] = line.substr(eq + 1);
  }
  blocks.pop_back();
  return blocks;
}

// Number of live processes (zombies included) whose parent is this test process.
#ifdef _WIN32
// When the process `process` was created, as a FILETIME count; 0 when unknown.
inline std::uint64_t creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}
// The running processes whose parent is this one. A process keeps the id of the parent that
// started it after that parent ends, and ids are reused, so a process older than this one that
// names this id as its parent is somebody else's orphan.
inline int child_process_count() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const std::uint64_t self_created = creation_time(::GetCurrentProcess());
  int count = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != ::GetCurrentProcessId()) continue;
    const HANDLE child =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (child == nullptr) continue;  // ended since the snapshot
    if (creation_time(child) >= self_created) ++count;
    ::CloseHandle(child);
  }
  ::CloseHandle(snapshot);
  return count;
}
#else
inline int child_process_count() {
  int count = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self) ++count;
  }
  return count;
}
#endif

inline std::size_t entries_in(const std::filesystem::path& folder) {
  std::error_code ec;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count;
}

// The exit code text of a worker that crash_worker ended.
inline const std::string kKilled(nurv::test::os::kKilledExitCode);

class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = nurv::test::os::make_temp_folder("nurv-supervisor-");
    ASSERT_FALSE(root_.empty());
    data_dir_ = root_ / "data";
  }

  void TearDown() override {
    // Every supervisor a test started is stopped and its monitor gone, so no worker or thread
    // of one test reaches into the next.
    for (auto& supervisor : started_) {
      supervisor->kill(1000);
      EXPECT_TRUE(
          wait_until(*supervisor, [](const Inner& inner) { return !inner.monitor_running; }));
    }
    started_.clear();
    EXPECT_TRUE(eventually([] { return child_process_count() == 0; }));
    remove_tree(root_);
  }

  Config worker_config(std::map<std::string, std::string> env = {}) {
    Config config;
    config.program = NURV_TEST_WORKER;
    config.data_dir = data_dir_;
    config.env = std::move(env);
    return config;
  }

  // A started supervisor that TearDown stops. When the start fails, the failure names its
  // reason and the result is nullptr: a test asserts it before use, so that it fails alone.
  std::shared_ptr<Supervisor> spawn(Config config, Timing timing = {}) {
    auto spawned = Supervisor::spawn(std::move(config), timing);
    if (!spawned) {
      ADD_FAILURE() << "the supervisor did not start: " << spawned.error().message;
      return nullptr;
    }
    started_.push_back(*spawned);
    return *spawned;
  }

  // Ends the current worker from outside, as a crash: it exits by SIGKILL (code 137), or by
  // TerminateProcess on Windows (code 1).
  static void crash_worker(Supervisor& supervisor) {
    std::uint32_t pid = 0;
    ASSERT_TRUE(wait_until(supervisor, [&](const Inner& inner) {
      if (inner.state != WorkerState::Running || !inner.pid) return false;
      pid = *inner.pid;
      return true;
    }));
    ASSERT_TRUE(nurv::test::os::kill_process(pid));
  }

  static std::optional<std::string> last_error(Supervisor& supervisor) {
    return supervisor.lock()->last_error;
  }

  std::filesystem::path root_;
  std::filesystem::path data_dir_;
  std::vector<std::shared_ptr<Supervisor>> started_;
};

}  // namespace nurv::testing
