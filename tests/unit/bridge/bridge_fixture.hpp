#pragma once
// Shared set-up for the bridge tests: a fresh data folder, an AppState on it, and calls through
// the dispatch with JSON text in and out. Workers are the test worker, found through
// TARNEK_SIDECAR_BIN.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/lifecycle.hpp"
#include "bridge/dispatch.hpp"
#include "support/remove_tree.hpp"
#include "test_os.hpp"

namespace nurv::bridge::testing {

// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() { path_ = nurv::test::os::make_temp_folder("nurv-bridge-"); }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    nurv::testing::remove_tree(path_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Sets an environment variable for the life of the object, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    apply(value);
  }
  ~ScopedEnv() { apply(old_); }

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      nurv::test::os::set_env(name_, *value);
    } else {
      nurv::test::os::unset_env(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() : sidecar_bin_("TARNEK_SIDECAR_BIN", NURV_TEST_WORKER) {
    state_ = std::make_unique<app::AppState>(data_dir(), std::nullopt, false);
  }
  ~BridgeTest() override {
    // Stop whatever a test started, as the exit hook does.
    if (state_) app::shut_down(*state_);
  }

  std::filesystem::path data_dir() const { return dir_.path() / "NURV"; }

  // One call; waits for its answer (which a chat delivers from a pool thread) for at most
  // kAnswerLimit, else fails naming the command and gives a rejection that says so.
  Answer call(std::string_view command, std::string_view args = "{}") {
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    dispatch(*state_, command, args, [answer](Answer a) { answer->set_value(std::move(a)); });
    if (future.wait_for(kAnswerLimit) != std::future_status::ready) {
      ADD_FAILURE() << command << " " << args << ": no answer within " << kAnswerLimit.count()
                    << " s";
      return Answer{false, "\"no answer in time\""};
    }
    return future.get();
  }
  static constexpr std::chrono::seconds kAnswerLimit{60};

  // The result's JSON text; fails the test on a rejection.
  std::string ok(std::string_view command, std::string_view args = "{}") {
    Answer answer = call(command, args);
    EXPECT_TRUE(answer.ok) << command << " " << args << " -> " << answer.json;
    return answer.json;
  }

  // The rejection's JSON text; fails the test on a success.
  std::string err(std::string_view command, std::string_view args = "{}") {
    Answer answer = call(command, args);
    EXPECT_FALSE(answer.ok) << command << " " << args << " -> " << answer.json;
    return answer.json;
  }

  nlohmann::json ok_json(std::string_view command, std::string_view args = "{}") {
    return nlohmann::json::parse(ok(command, args));
  }

  // The code of a CoreError rejection.
  std::string err_code(std::string_view command, std::string_view args = "{}") {
    auto error = nlohmann::json::parse(err(command, args));
    return error.is_object() ? error.value("code", "") : "(plain text) " + error.dump();
  }

  // Starts the test worker and waits until it announced its port.
  std::string start_worker(std::string_view env = "{}") {
    std::string id =
        nlohmann::json::parse(ok("spawnSidecar", std::string("{\"env\":") + std::string(env) + "}"))
            .get<std::string>();
    EXPECT_TRUE(wait_until([&] { return state_of(id) == "RUNNING"; })) << state_of(id);
    return id;
  }

  // The lifecycle state of a supervisor, or "" when the handle finds none.
  std::string state_of(std::string_view id) {
    auto status = ok_json("coreStatus", "{\"handle\":\"" + std::string(id) + "\"}");
    return status.is_null() ? "" : status["state"].get<std::string>();
  }

  TempDir dir_;
  ScopedEnv sidecar_bin_;
  std::unique_ptr<app::AppState> state_;
};

}  // namespace nurv::bridge::testing
