// The Windows program under Wine. The WebView2 runtime cannot run here, so the stand-in loader
// beside the program plays it (and the page and the taskbar): the test hands it a script of
// actions and reads back its log. See tests/fixtures/webview2_standin/standin.cpp.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "assets/assets.hpp"
#include "platform/process.hpp"
#include "shell/page_recovery.hpp"
#include "support/pipe_reader.hpp"
#include "support/temp_dir.hpp"
#include "test_os.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace os = nurv::test::os;

constexpr char kOrigin[] = "https://nurv.localhost/";
constexpr char kPage[] = "https://nurv.localhost/index.html";

enum class Loader { Standin, Real, None };

struct Outcome {
  int status = -1;
  std::string err;
  std::vector<std::string> log;

  bool logged(std::string_view line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // The log lines that start with `prefix`.
  std::vector<std::string> lines(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& line : log) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }
  // The answers posted to the page for call `id`.
  std::vector<json> answers(int id) const {
    std::vector<json> out;
    for (const auto& line : lines("answer ")) {
      json answer = json::parse(line.substr(7), nullptr, false);
      if (answer.is_object() && answer.value("id", -1) == id) out.push_back(answer);
    }
    return out;
  }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Puts `from` at `to`: a hard link where the file system allows one (the program is large),
// else a copy.
void place(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::remove(to, error);
  fs::create_hard_link(from, to, error);
  if (error) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::string message(int id, std::string_view command, const json& args) {
  return "message " + std::string(kPage) + " " +
         json{{"id", id}, {"cmd", command}, {"args", args.dump()}}.dump();
}

class WindowsProgram : public ::testing::Test {
 protected:
  // Runs the program from a folder of its own with `loader` beside it and the stand-in driven
  // by `script`; waits for it to end.
  Outcome run(const std::vector<std::string>& script, Loader loader = Loader::Standin,
              std::map<std::string, std::string> env = {}, const fs::path& built = NURV_PROGRAM) {
    const fs::path app = dir_ / "app";
    fs::create_directories(app);
    const fs::path program = app / built.filename();
    place(built, program);
    if (loader != Loader::None) {
      place(loader == Loader::Standin ? NURV_STANDIN_LOADER : NURV_REAL_LOADER,
            app / "WebView2Loader.dll");
    }
    {
      std::ofstream out(dir_ / "script.txt", std::ios::binary);
      for (const auto& line : script) out << line << '\n';
    }
    const fs::path log = dir_ / "log.txt";
    nurv::platform::ProcessSpec spec;
    spec.program = program;
    spec.env_overlay = {{"APPDATA", (dir_ / "roaming").string()},
                        {"LOCALAPPDATA", (dir_ / "local").string()},
                        {"NURV_NO_ERROR_DIALOG", "1"},
                        {"TARNEK_SIDECAR_BIN", NURV_TEST_WORKER},
                        {"WEBVIEW2_STANDIN_SCRIPT", (dir_ / "script.txt").string()},
                        {"WEBVIEW2_STANDIN_LOG", log.string()}};
    // An empty value leaves the variable out, also where this process has it: the child
    // inherits this process's environment, so it goes from there until the child has started.
    std::map<std::string, std::string> withheld;
    for (auto& [key, value] : env) {
      if (value.empty()) {
        spec.env_overlay.erase(key);
        if (const char* inherited = std::getenv(key.c_str())) withheld[key] = inherited;
        os::unset_env(key);
      } else {
        spec.env_overlay[key] = value;
      }
    }
    spec.stdin_mode = nurv::platform::Stdio::Null;
    spec.stdout_mode = nurv::platform::Stdio::Null;
    spec.stderr_mode = nurv::platform::Stdio::Pipe;
    auto process = nurv::platform::spawn_process(spec);
    for (const auto& [key, value] : withheld) os::set_env(key, value);
    Outcome outcome;
    if (!process) {
      ADD_FAILURE() << process.error().text;
      return outcome;
    }
    // Standard error is read beside the wait, which has a time limit: a program that does not
    // end is stopped, and the test fails naming its script.
    auto err = process->take_stderr();
    auto err_text = nurv::testing::read_in_background(
        err ? std::make_shared<nurv::platform::PipeEnd>(std::move(*err)) : nullptr);
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    std::optional<nurv::platform::ExitStatus> status;
    while (!status && std::chrono::steady_clock::now() < deadline) {
      auto ended = process->try_wait();
      if (!ended) break;
      status = *ended;
      if (!status) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string script_text;
    for (const auto& line : script) script_text += "\n  " + line;
    if (!status) {
      process->kill();
      auto killed = process->wait();
      ADD_FAILURE() << "the program did not end within " << kRunLimit.count()
                    << " s; its script:" << script_text;
      if (killed) status = *killed;
    }
    // Once the program has ended, a process that it left behind may still hold standard error.
    if (err_text.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
      outcome.err = err_text.get();
    } else {
      ADD_FAILURE() << "standard error stayed open after the program ended; its script:"
                    << script_text;
    }
    outcome.status = status ? status->code : -1;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) outcome.log.push_back(line);
    // What the stand-in does not know it refuses; a script that asks for it tests nothing.
    for (const auto& line : outcome.log) {
      if (line.starts_with("unknown ")) ADD_FAILURE() << "the stand-in refused: " << line;
    }
    return outcome;
  }

  // How long one run may take at most.
  static constexpr std::chrono::seconds kRunLimit{90};

  fs::path body(const std::string& name) const { return dir_ / name; }

  nurv::testing::TempDir dir_;
};

TEST_F(WindowsProgram, ServesThePageFromTheAssetTable) {
  std::string font;
  for (const auto& entry : nurv::assets::table()) {
    if (entry.path.ends_with(".woff2")) font = std::string(entry.path);
  }
  ASSERT_FALSE(font.empty()) << "the asset table has no font";
  Outcome outcome = run({
      "request " + std::string(kOrigin) + " " + body("root").string(),
      "request " + std::string(kPage) + " " + body("index").string(),
      "request https://nurv.localhost" + font + " " + body("font").string(),
      "request https://nurv.localhost/assets/missing.js " + body("missing").string(),
      "request https://nurv.localhost/index.html?x=1#top " + body("query").string(),
      "request https://nurv.localhost/%69ndex.html " + body("escaped").string(),
      "close",
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(outcome.logged("navigate " + std::string(kPage)));
  EXPECT_TRUE(outcome.logged("filter https://nurv.localhost/*"));

  const std::string html = nurv::assets::lookup("/index.html").value();
  const std::string html_type(nurv::assets::mime_type("/index.html"));
  for (const char* name : {"root", "index", "query", "escaped"}) {
    // Compared whole, not printed: the page is long.
    EXPECT_TRUE(read_file(body(name)) == html) << name << " is not the page";
  }
  EXPECT_TRUE(outcome.logged("response " + std::string(kOrigin) + " 200 " + html_type));
  EXPECT_TRUE(outcome.logged("response " + std::string(kPage) + " 200 " + html_type));
  EXPECT_TRUE(read_file(body("font")) == nurv::assets::lookup(font).value()) << "not the font";
  EXPECT_TRUE(outcome.logged("response https://nurv.localhost" + font + " 200 font/woff2"));
  EXPECT_TRUE(outcome.logged("response https://nurv.localhost/assets/missing.js 404 text/plain"));
}

TEST_F(WindowsProgram, AnswersEveryPageCallOnceAndOnlyFromItsOwnPage) {
  const json chat = {{"messages", json::array({{{"role", "user"}, {"content", "hello"}}})}};
  Outcome outcome = run({
      message(1, "dataDir", json::object()),
      // Another origin, and a call without an id: nobody answers.
      "message https://evil.example/ " + json{{"id", 2}, {"cmd", "dataDir"}, {"args", "{}"}}.dump(),
      "message " + std::string(kPage) + " " + json{{"cmd", "dataDir"}, {"args", "{}"}}.dump(),
      message(3, "noSuchCommand", json::object()),
      "message " + std::string(kPage) + " " + json{{"id", 4}, {"cmd", "dataDir"}}.dump(),
      message(5, "spawnSidecar", {{"env", json::object()}}),
      "await \"id\":5,",
      "poll \"RUNNING\" " + message(100, "coreStatus", json::object()).substr(8),
      // workerChat answers from a pool thread; the answer still reaches the page.
      message(6, "workerChat", chat),
      "await \"id\":6,",
      "sleep 500",
      "close",
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;

  auto data_dir = outcome.answers(1);
  ASSERT_EQ(data_dir.size(), 1u);
  EXPECT_TRUE(data_dir[0]["ok"].get<bool>());
  EXPECT_EQ(fs::path(data_dir[0]["value"].get<std::string>()), dir_ / "roaming" / "NURV");

  EXPECT_TRUE(outcome.answers(2).empty());
  EXPECT_EQ(outcome.lines("answer ").size(), 5 + outcome.answers(100).size())
      << "one answer per call";

  auto unknown = outcome.answers(3);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_FALSE(unknown[0]["ok"].get<bool>());
  auto malformed = outcome.answers(4);
  ASSERT_EQ(malformed.size(), 1u);
  EXPECT_EQ(malformed[0]["value"], "Malformed command call.");

  auto spawned = outcome.answers(5);
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0]["value"], "sidecar-1") << spawned[0].dump();

  auto chatted = outcome.answers(6);
  ASSERT_EQ(chatted.size(), 1u);
  EXPECT_TRUE(chatted[0]["ok"].get<bool>()) << chatted[0].dump();
  EXPECT_EQ(chatted[0]["value"]["output"], "echo: hello") << chatted[0].dump();
}

TEST_F(WindowsProgram, KeepsTheWindowOnItsOwnPages) {
  Outcome outcome = run({
      "navigate https://example.com/",
      "navigate https://nurv.localhost.example.com/",
      "navigate http://nurv.localhost/index.html",
      "navigate https://nurv.localhost/index.html",
      "navigate about:blank",
      "navigate data:text/plain,x",
      "navigate blob:https://nurv.localhost/0b7c",
      "navigate blob:https://example.com/0b7c",
      "new-window https://example.com/",
      "close",
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  for (const char* uri : {"https://example.com/", "https://nurv.localhost.example.com/",
                          "http://nurv.localhost/index.html", "about:blank", "data:text/plain,x",
                          "blob:https://example.com/0b7c"}) {
    EXPECT_TRUE(outcome.logged("navigation " + std::string(uri) + " cancelled")) << uri;
  }
  for (const char* uri :
       {"https://nurv.localhost/index.html", "blob:https://nurv.localhost/0b7c"}) {
    EXPECT_TRUE(outcome.logged("navigation " + std::string(uri) + " allowed")) << uri;
  }
  EXPECT_TRUE(outcome.logged("new-window https://example.com/ handled"));
}

TEST_F(WindowsProgram, OpensItsWindowAndTrayIcon) {
  Outcome outcome = run({
      "window",
      "tray",
      "hide",
      "window",
      // A left click on the icon (button released) shows the hidden window.
      "tray-event 514",
      "window",
      "minimize",
      "tray-event 514",
      "window",
      "taskbar-created",
      "close",
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  const auto windows = outcome.lines("window ");
  ASSERT_EQ(windows.size(), 4u);
  EXPECT_EQ(windows[0], "window NURV Worker|960x680|min 720x480|visible 1|iconic 0");
  EXPECT_EQ(windows[1], "window NURV Worker|960x680|min 720x480|visible 0|iconic 0");
  EXPECT_EQ(windows[2], "window NURV Worker|960x680|min 720x480|visible 1|iconic 0");
  EXPECT_EQ(windows[3], "window NURV Worker|960x680|min 720x480|visible 1|iconic 0");

  EXPECT_EQ(outcome.lines("tray tip NURV Worker|icon 1|message 1").size(), 2u)
      << "the icon is added at start and again when the taskbar is re-created";
  EXPECT_TRUE(outcome.logged("tray window 1|version4 1"));
  EXPECT_TRUE(outcome.logged("notify delete")) << "the icon goes away with the program";
  // The web view's data lives under the local application data folder, named by the app id.
  ASSERT_EQ(outcome.lines("environment ").size(), 1u);
  EXPECT_EQ(outcome.lines("environment ")[0],
            "environment " + (dir_ / "local" / "network.nurv.worker").string() +
                "|browser default|options none");
  EXPECT_TRUE(outcome.logged("devtools 0"));
}

// The pid of the worker from the answer to coreStatus (call `id`).
std::optional<std::uint32_t> worker_pid(const Outcome& outcome, int id) {
  auto answers = outcome.answers(id);
  if (answers.size() != 1 || !answers[0]["value"].is_object()) return std::nullopt;
  const auto& pid = answers[0]["value"]["pid"];
  if (!pid.is_number_unsigned()) return std::nullopt;
  return pid.get<std::uint32_t>();
}

// The worker takes a while to end once told to stop; a program that did not stop it first ends
// before it does.
const std::map<std::string, std::string> kSlowWorker = {{"TEST_WORKER_SHUTDOWN_DELAY_MS", "1500"}};

TEST_F(WindowsProgram, QuitFromTheTrayMenuStopsTheWorkerAndEndsWithStatusZero) {
  Outcome outcome = run(
      {
          message(1, "spawnSidecar", {{"env", json::object()}}),
          message(2, "coreStatus", json::object()),
          "await \"id\":2,",
          "choose Quit",
          // The right button (NOTIFYICON_VERSION_4: WM_CONTEXTMENU) opens the menu.
          "tray-event 123",
      },
      Loader::Standin, kSlowWorker);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(outcome.logged("menu Show|Pause|Resume|Quit foreground 1"));
  auto pid = worker_pid(outcome, 2);
  ASSERT_TRUE(pid.has_value()) << outcome.answers(2).front().dump();
  EXPECT_FALSE(os::process_running(*pid)) << "the worker outlived the program";
}

TEST_F(WindowsProgram, ClosingTheWindowStopsTheWorkerFirst) {
  Outcome outcome = run(
      {
          message(1, "spawnSidecar", {{"env", json::object()}}),
          message(2, "coreStatus", json::object()),
          "await \"id\":2,",
          "close",
      },
      Loader::Standin, kSlowWorker);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  auto pid = worker_pid(outcome, 2);
  ASSERT_TRUE(pid.has_value());
  EXPECT_FALSE(os::process_running(*pid)) << "the worker outlived the program";
  EXPECT_TRUE(outcome.logged("controller closed"));
}

TEST_F(WindowsProgram, EndsWithStatus101WhenTheWebViewCannotBeBuilt) {
  struct Case {
    Loader loader;
    const char* fail;
    const char* reason;
  };
  const Case cases[] = {
      {Loader::None, "", "cannot load "},
      {Loader::Real, "", "the Microsoft Edge WebView2 Runtime is not installed"},
      {Loader::Standin, "runtime", "the Microsoft Edge WebView2 Runtime is not installed"},
      {Loader::Standin, "environment", "cannot create the WebView2 environment: "},
      {Loader::Standin, "controller", "cannot create the WebView2 controller: "},
  };
  for (const auto& c : cases) {
    Outcome outcome = run({"close"}, c.loader, {{"WEBVIEW2_STANDIN_FAIL", c.fail}});
    EXPECT_EQ(outcome.status, 101) << c.reason;
    EXPECT_TRUE(
        outcome.err.starts_with(std::string("error while building NURV Worker: ") + c.reason))
        << outcome.err;
  }
}

TEST_F(WindowsProgram, EndsWhenTheTrayIconCannotBeAdded) {
  Outcome outcome = run({"close"}, Loader::Standin, {{"WEBVIEW2_STANDIN_FAIL", "tray"}});
  EXPECT_EQ(outcome.status, 101);
  EXPECT_TRUE(outcome.err.starts_with("Failed to setup app: cannot add the tray icon"))
      << outcome.err;
}

}  // namespace

namespace {

// The shell itself, under a fake command handler (tests/fixtures/shell_probe_windows).
TEST_F(WindowsProgram, ShellSettlesEveryCallOnceAndExitsFromAnyThread) {
  Outcome outcome = run(
      {
          message(1, "later", {{"n", 1}}),
          message(2, "twice", json::object()),
          message(3, "drop", json::object()),
          message(4, "drop-later", json::object()),
          message(5, "throw", json::object()),
          "await \"id\":1,",
          "await \"id\":4,",
          // Answers, then asks for the exit from another thread.
          message(6, "exit-later", json::object()),
          "sleep 10000",
      },
      Loader::Standin, {}, NURV_SHELL_PROBE);
  EXPECT_EQ(outcome.status, 7) << outcome.err;
  EXPECT_NE(outcome.err.find("exit hook on the loop: yes"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find("command off the loop"), std::string::npos) << outcome.err;

  const std::pair<int, json> expected[] = {
      {1, {{"id", 1}, {"ok", true}, {"value", {{"n", 1}}}}},
      {2, {{"id", 2}, {"ok", true}, {"value", 1}}},
      {3, {{"id", 3}, {"ok", false}, {"value", "The command ended without an answer."}}},
      {4, {{"id", 4}, {"ok", false}, {"value", "The command ended without an answer."}}},
      {5, {{"id", 5}, {"ok", false}, {"value", "boom"}}},
      {6, {{"id", 6}, {"ok", true}, {"value", nullptr}}},
  };
  for (const auto& [id, answer] : expected) {
    auto answers = outcome.answers(id);
    ASSERT_EQ(answers.size(), 1u) << id;
    EXPECT_EQ(answers[0], answer) << id;
  }
  EXPECT_FALSE(outcome.logged("timeout awaiting \"id\":1,"));
}

TEST_F(WindowsProgram, ShellRunsTasksWhoseWakeUpCannotBePosted) {
  // The loop's message queue is full: the wake-ups for an answer and for an exit request from
  // other threads cannot be posted. Both still run on the loop, and the exit is the graceful one.
  Outcome outcome = run(
      {
          "fail-wakes 2",
          message(1, "later", {{"n", 1}}),
          "await \"id\":1,",
          message(2, "exit-later", json::object()),
          "sleep 5000",
          "close",
      },
      Loader::Standin, {}, NURV_SHELL_PROBE);
  EXPECT_EQ(outcome.lines("wake-failed").size(), 2u);
  EXPECT_EQ(outcome.answers(1).size(), 1u);
  EXPECT_EQ(outcome.status, 7) << outcome.err;
  EXPECT_NE(outcome.err.find("exit hook on the loop: yes"), std::string::npos) << outcome.err;
}

}  // namespace

namespace {

// The whole log, for failure messages.
std::string log_text(const Outcome& outcome) {
  std::string text;
  for (const auto& line : outcome.log) text += line + "\n";
  return text;
}

// The position of the first log line that starts with `prefix`, or the log's size.
std::size_t position(const Outcome& outcome, std::string_view prefix) {
  for (std::size_t i = 0; i < outcome.log.size(); ++i) {
    if (outcome.log[i].starts_with(prefix)) return i;
  }
  return outcome.log.size();
}

// The pid and state of the worker from the last answer to coreStatus call `id`; state "null"
// without a worker.
std::pair<std::optional<std::uint32_t>, std::string> worker_of(const Outcome& outcome, int id) {
  auto answers = outcome.answers(id);
  if (answers.empty()) return {std::nullopt, "no answer"};
  const json& value = answers.back()["value"];
  if (!value.is_object()) return {std::nullopt, value.dump()};
  std::optional<std::uint32_t> pid;
  if (value["pid"].is_number_unsigned()) pid = value["pid"].get<std::uint32_t>();
  return {pid, value.value("state", std::string())};
}

const std::string kWorkerFile = fs::path(NURV_TEST_WORKER).filename().string();

const std::vector<std::string> kStartWorker = {
    message(1, "spawnSidecar", {{"env", json::object()}}),
    "poll \"RUNNING\" " + message(100, "coreStatus", json::object()).substr(8),
};

TEST_F(WindowsProgram, EndOfTheSessionRunsTheExitHookBeforeWindowsEndsTheProgram) {
  std::vector<std::string> script = kStartWorker;
  script.insert(script.end(), {
                                  "end-session 1",
                                  // Had the program not ended by itself, it would log its window.
                                  "sleep 10000",
                                  "window",
                                  "close",
                              });
  Outcome outcome = run(script, Loader::Standin, kSlowWorker);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(outcome.logged("query-end-session 1"));
  // Windows ends the process once WM_ENDSESSION returns: the worker was stopped by then, and the
  // tray icon removed.
  const auto ended = outcome.lines("end-session 1 returned|children ");
  ASSERT_EQ(ended.size(), 1u) << log_text(outcome);
  EXPECT_EQ(ended[0].find(kWorkerFile), std::string::npos) << ended[0];
  EXPECT_LT(position(outcome, "notify delete"), position(outcome, "end-session 1 returned"));
  EXPECT_TRUE(outcome.lines("window ").empty()) << "the program went on after the session ended";
  auto [pid, state] = worker_of(outcome, 100);
  ASSERT_TRUE(pid.has_value()) << state;
  EXPECT_FALSE(os::process_running(*pid)) << "the worker outlived the program";
}

TEST_F(WindowsProgram, ASessionThatDoesNotEndChangesNothing) {
  std::vector<std::string> script = kStartWorker;
  script.insert(script.end(), {
                                  "end-session 0",
                                  "window",
                                  message(2, "coreStatus", json::object()),
                                  "await \"id\":2,",
                                  "close",
                              });
  Outcome outcome = run(script, Loader::Standin, kSlowWorker);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  const auto went_on = outcome.lines("end-session 0 returned|children ");
  ASSERT_EQ(went_on.size(), 1u) << log_text(outcome);
  EXPECT_NE(went_on[0].find(kWorkerFile), std::string::npos) << went_on[0];
  EXPECT_TRUE(outcome.logged("window NURV Worker|960x680|min 720x480|visible 1|iconic 0"));
  EXPECT_GT(position(outcome, "notify delete"), position(outcome, "end-session 0 returned"))
      << "the tray icon went with the session that did not end";
  auto [before, state_before] = worker_of(outcome, 100);
  auto [after, state_after] = worker_of(outcome, 2);
  EXPECT_EQ(state_after, "RUNNING");
  EXPECT_TRUE(before.has_value() && before == after) << "the worker changed";
}

TEST_F(WindowsProgram, TheSetupFailureBoxOpensWithoutThePage) {
  // The box runs its own message loop; the stand-in's page goes on calling in it.
  Outcome outcome = run(
      {
          message(1, "spawnSidecar", {{"env", json::object()}}),
          message(2, "coreStatus", json::object()),
          "sleep 500",
      },
      Loader::Standin, {{"WEBVIEW2_STANDIN_FAIL", "tray"}, {"NURV_NO_ERROR_DIALOG", ""}});
  EXPECT_EQ(outcome.status, 101) << outcome.err;
  const auto boxes = outcome.lines("message-box ");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(
      boxes[0].starts_with("message-box NURV Worker cannot start: cannot add the tray icon"))
      << boxes[0];
  EXPECT_LT(position(outcome, "controller closed"), position(outcome, "message-box "));
  EXPECT_TRUE(outcome.lines("answer ").empty()) << "a command ran behind the box";
  if (auto [pid, state] = worker_of(outcome, 2); pid) {
    EXPECT_FALSE(os::process_running(*pid)) << "a worker outlived the program";
    os::kill_process(*pid);
  }
}

TEST_F(WindowsProgram, TrayMenuActsOnTheCurrentWorker) {
  struct Case {
    std::vector<std::string> items;  // chosen one after another, each by a right click
    bool worker;                     // a worker runs before
    bool ends;                       // the program ends
    const char* state;               // else: the worker's state after, "null" without one
    bool visible;                    // and whether the (hidden) window is shown
  };
  const Case cases[] = {
      {{"Show"}, false, false, "null", true},
      {{"Show"}, true, false, "RUNNING", true},
      {{"Pause"}, false, false, "null", false},
      {{"Pause"}, true, false, "PAUSED", false},
      {{"Resume"}, false, false, "null", false},
      {{"Pause", "Resume"}, true, false, "RUNNING", false},
      {{"Quit"}, false, true, "", false},
      {{"Quit"}, true, true, "", false},
  };
  for (const auto& c : cases) {
    std::string name = c.worker ? "with a worker:" : "without a worker:";
    for (const auto& item : c.items) name += " " + item;
    SCOPED_TRACE(name);
    std::vector<std::string> script;
    if (c.worker) script = kStartWorker;
    script.push_back("hide");
    for (const auto& item : c.items) {
      // A right click: button down and up, then the context-menu notification.
      script.insert(script.end(),
                    {"choose " + item, "tray-event 516", "tray-event 517", "tray-event 123"});
    }
    // A resumed worker starts again: its state is asked until it is the one expected.
    const std::string awaited = std::string(c.state) == "null" ? std::string("\"value\":null")
                                                               : "\"" + std::string(c.state) + "\"";
    script.insert(
        script.end(),
        {"window", message(2, "coreStatus", json::object()),
         "poll " + awaited + " " + message(2, "coreStatus", json::object()).substr(8), "close"});
    fs::remove(body("log.txt"));  // each run's own
    Outcome outcome = run(script, Loader::Standin, kSlowWorker);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.lines("menu Show|Pause|Resume|Quit").size(), c.items.size())
        << "one menu per right click";
    if (c.ends) {
      EXPECT_TRUE(outcome.lines("window ").empty()) << "the program went on";
      if (c.worker) {
        auto [pid, state] = worker_of(outcome, 100);
        ASSERT_TRUE(pid.has_value()) << state;
        EXPECT_FALSE(os::process_running(*pid)) << "the worker outlived the program";
      }
      continue;
    }
    const auto windows = outcome.lines("window ");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0].ends_with(c.visible ? "|visible 1|iconic 0" : "|visible 0|iconic 0"))
        << windows[0];
    EXPECT_EQ(worker_of(outcome, 2).second, c.state);
  }
}

TEST_F(WindowsProgram, ATrayMenuChoiceDoesNotOutliveTheSession) {
  // The session ends while the menu is open (its modal loop delivers WM_ENDSESSION): the exit
  // event removes the tray and stops the worker, and the item chosen then is not acted on. A
  // session that does not end leaves the choice standing.
  struct Case {
    const char* item;
    bool ends;  // the session ends
  };
  const Case cases[] = {{"Show", true}, {"Pause", true}, {"Quit", true}, {"Show", false}};
  for (const auto& c : cases) {
    const std::string flag = c.ends ? "1" : "0";
    SCOPED_TRACE(std::string(c.item) + ", session ending " + flag);
    std::vector<std::string> script = kStartWorker;
    script.insert(script.end(), {"hide", "choose " + std::string(c.item),
                                 "menu-end-session " + flag, "tray-event 123", "window", "close"});
    fs::remove(body("log.txt"));  // each run's own
    Outcome outcome = run(script, Loader::Standin, kSlowWorker);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.lines("menu Show|Pause|Resume|Quit").size(), 1u) << log_text(outcome);
    const auto returned = outcome.lines("end-session " + flag + " returned|children ");
    ASSERT_EQ(returned.size(), 1u) << log_text(outcome);
    EXPECT_EQ(outcome.logged("main window shown"), !c.ends) << log_text(outcome);
    auto [pid, state] = worker_of(outcome, 100);
    ASSERT_TRUE(pid.has_value()) << state;
    if (c.ends) {
      EXPECT_EQ(returned[0].find(kWorkerFile), std::string::npos) << returned[0];
      EXPECT_TRUE(outcome.lines("window ").empty()) << "the program went on";
    } else {
      EXPECT_TRUE(outcome.logged("window NURV Worker|960x680|min 720x480|visible 1|iconic 0"))
          << log_text(outcome);
    }
    EXPECT_FALSE(os::process_running(*pid)) << "the worker outlived the program";
  }
}

TEST_F(WindowsProgram, ATrayClickDoesNotOutliveTheSession) {
  // The session ends while a left click on the icon shows the window: the exit event removes the
  // tray and stops the worker, and the click's handling goes no further. A session that does not
  // end leaves the window shown.
  for (const bool ends : {true, false}) {
    const std::string flag = ends ? "1" : "0";
    SCOPED_TRACE("session ending " + flag);
    std::vector<std::string> script = kStartWorker;
    script.insert(script.end(),
                  {"hide", "show-end-session " + flag, "tray-event 514", "window", "close"});
    fs::remove(body("log.txt"));  // each run's own
    Outcome outcome = run(script, Loader::Standin, kSlowWorker);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(outcome.logged("main window shown")) << log_text(outcome);
    const auto returned = outcome.lines("end-session " + flag + " returned|children ");
    ASSERT_EQ(returned.size(), 1u) << log_text(outcome);
    EXPECT_TRUE(outcome.lines("menu ").empty()) << log_text(outcome);
    auto [pid, state] = worker_of(outcome, 100);
    ASSERT_TRUE(pid.has_value()) << state;
    if (ends) {
      EXPECT_EQ(returned[0].find(kWorkerFile), std::string::npos) << returned[0];
      EXPECT_LT(position(outcome, "notify delete"), position(outcome, "end-session 1 returned"));
      EXPECT_TRUE(outcome.lines("window ").empty()) << "the program went on";
    } else {
      EXPECT_TRUE(outcome.logged("window NURV Worker|960x680|min 720x480|visible 1|iconic 0"))
          << log_text(outcome);
    }
    EXPECT_FALSE(os::process_running(*pid)) << "the worker outlived the program";
  }
}

TEST_F(WindowsProgram, TheSessionEndingDuringStartUpEndsItQuietly) {
  // Windows logs off while start-up waits for the web view: no failure box, status 0. The
  // page never opened, so no worker can run yet.
  for (const char* during : {"controller:1", "script:1"}) {
    SCOPED_TRACE(during);
    fs::remove(body("log.txt"));
    Outcome outcome =
        run({"window", "close"}, Loader::Standin,
            {{"WEBVIEW2_STANDIN_END_SESSION_DURING", during}, {"NURV_NO_ERROR_DIALOG", ""}});
    ASSERT_EQ(outcome.lines("end-session during ").size(), 1u) << log_text(outcome);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(outcome.logged("end-session 1 returned|children none")) << log_text(outcome);
    EXPECT_TRUE(outcome.lines("message-box ").empty()) << log_text(outcome);
    EXPECT_EQ(outcome.err.find("error while building"), std::string::npos) << outcome.err;
    EXPECT_FALSE(outcome.logged("navigate " + std::string(kPage))) << log_text(outcome);
  }
}

TEST_F(WindowsProgram, ShellRunsAnExitRequestWithoutAWakeUpDuringAWait) {
  // A rebuild waits for a document script that never completes; meanwhile an exit request from
  // another thread cannot post its wake-up. The wait runs it: the program ends with the status
  // asked for, and the script's "window" never comes.
  Outcome outcome = run(
      {
          "process-failed browser-exit",
          // The rebuild is in that wait from here on.
          "await-log browser-exit during script 2",
          "fail-wakes 1",
          message(1, "exit-later", json::object()),
          "sleep 2000",
          "window",
          "close",
      },
      Loader::Standin, {{"WEBVIEW2_STANDIN_EXIT_DURING", "script:2:hang"}}, NURV_SHELL_PROBE);
  ASSERT_EQ(outcome.lines("browser-exit during script 2").size(), 1u) << log_text(outcome);
  EXPECT_EQ(outcome.lines("wake-failed").size(), 1u) << log_text(outcome);
  EXPECT_EQ(outcome.status, 7) << outcome.err;
  EXPECT_TRUE(outcome.lines("window ").empty()) << "the exit request waited for the wait to end";
  EXPECT_NE(outcome.err.find("exit hook on the loop: yes"), std::string::npos) << outcome.err;
}

TEST_F(WindowsProgram, EveryLineOnStandardErrorStartsWithThePrefix) {
  // A copy of the program whose icon group holds no image: the shell warns that it has no icon.
  const fs::path bare = dir_ / "bare" / fs::path(NURV_PROGRAM).filename();
  fs::create_directories(bare.parent_path());
  fs::copy_file(NURV_PROGRAM, bare);
  HANDLE update = BeginUpdateResourceW(bare.c_str(), FALSE);
  ASSERT_NE(update, nullptr);
  WORD no_images[3] = {0, 1, 0};  // reserved, type icon, count 0
  ASSERT_TRUE(UpdateResourceW(update, MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(32512),
                              MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), no_images,
                              sizeof no_images));
  ASSERT_TRUE(EndUpdateResourceW(update, FALSE));

  Outcome outcome = run({"tray", "close"}, Loader::Standin, {}, bare);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(outcome.logged("tray tip NURV Worker|icon 0|message 1")) << log_text(outcome);
  EXPECT_NE(outcome.err.find("[nurv] warning: cannot load the window icon"), std::string::npos)
      << outcome.err;
  std::istringstream lines(outcome.err);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.starts_with("[nurv] ")) << line;
  }
}

TEST_F(WindowsProgram, LoadsNoSystemLibraryPlantedBesideIt) {
  // Files of system libraries' names beside the program, and a load order that prefers such
  // files to Wine's own (tests/shell_windows/CMakeLists.txt): only the search order can keep them
  // out.
  const char* overrides = std::getenv("WINEDLLOVERRIDES");
  ASSERT_NE(std::string(overrides ? overrides : "").find("winhttp,bcrypt=n,b"), std::string::npos)
      << "Wine's load order does not prefer the planted files";
  const fs::path app = dir_ / "app";
  fs::create_directories(app);
  const char* const planted[] = {"winhttp.dll", "bcrypt.dll"};
  for (const char* name : planted) fs::copy_file(NURV_PLANTED_DLL, app / name);
  // An installed runtime to find, so that the setup check asks its server (over WinHTTP).
  const fs::path ollama = dir_ / "local" / "Programs" / "Ollama";
  fs::create_directories(ollama);
  std::ofstream(ollama / "ollama.exe") << "not run";

  Outcome outcome = run(
      {
          // The worker's token comes from bcrypt.
          message(1, "spawnSidecar", {{"env", json::object()}}),
          message(2, "checkWorkerSetup", json::object()),
          "await \"id\":2,",
          "close",
      },
      Loader::Standin);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  for (const char* name : planted) {
    EXPECT_FALSE(fs::exists(app / (std::string(name) + ".loaded"))) << name << " was loaded";
  }
  auto spawned = outcome.answers(1);
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0]["value"], "sidecar-1") << spawned[0].dump();
  auto checked = outcome.answers(2);
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0]["value"]["ollamaInstalled"], true) << checked[0].dump();
  EXPECT_EQ(checked[0]["value"]["ollamaRunning"], false) << checked[0].dump();
}

}  // namespace

namespace {

// A call from the document with token `doc`, as the invoke entry point makes it.
std::string call_from(std::string_view doc, int id, std::string_view command, const json& args) {
  return "message " + std::string(kPage) + " " +
         json{{"id", id}, {"doc", doc}, {"cmd", command}, {"args", args.dump()}}.dump();
}

// The shell under the fake command handler; its "slow" call answers after a second.
TEST_F(WindowsProgram, AnswersOnlyTheDocumentThatMadeTheCall) {
  Outcome outcome = run(
      {
          call_from("doc-a", 1, "slow", {{"from", "a"}}),
          call_from("doc-a", 2, "later", {{"from", "a"}}),
          "await \"id\":2,",
          // F5: a new document, whose call ids start at 1 again.
          "reload",
          call_from("doc-b", 1, "later", {{"from", "b"}}),
          "await \"doc-b\"",
          "sleep 2000",
          "close",
      },
      Loader::Standin, {}, NURV_SHELL_PROBE);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(outcome.logged("reload allowed"));
  auto second = outcome.answers(2);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0],
            json({{"id", 2}, {"doc", "doc-a"}, {"ok", true}, {"value", {{"from", "a"}}}}));
  // The old document's slow answer goes nowhere.
  auto first = outcome.answers(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0],
            json({{"id", 1}, {"doc", "doc-b"}, {"ok", true}, {"value", {{"from", "b"}}}}));
}

TEST_F(WindowsProgram, ShowsThePageAgainWhenTheWebViewsProcessesFail) {
  struct Case {
    const char* kind;
    bool reopened;  // the start page is opened again
    bool rebuilt;
    bool document_lost;
  };
  const Case cases[] = {
      {"render-exit", true, false, true},
      // One report of a busy renderer loses nothing (a renderer that stays busy: below).
      {"render-hang", false, false, false},
      {"browser-exit", true, true, true},
      // A frame's process: our page has no frames, and its own document lives on.
      {"frame-render-exit", false, false, false},
      // A helper's process: the runtime starts another itself.
      {"gpu-exit", false, false, false},
      {"utility-exit", false, false, false},
      {"sandbox-helper-exit", false, false, false},
  };
  for (const auto& c : cases) {
    fs::remove(dir_ / "log.txt");  // each case's own
    Outcome outcome = run(
        {
            call_from("doc-a", 1, "slow", json::object()),
            "process-failed " + std::string(c.kind),
            "sleep 1500",
            // The page works again.
            call_from("doc-b", 2, "later", {{"n", 2}}),
            "await \"id\":2,",
            "close",
        },
        Loader::Standin, {}, NURV_SHELL_PROBE);
    EXPECT_EQ(outcome.status, 0) << c.kind << outcome.err;
    // Not whatever address the web view holds: that may be one the navigation gate refuses.
    EXPECT_FALSE(outcome.logged("reload")) << c.kind;
    EXPECT_EQ(outcome.lines("navigate ").size(), c.reopened ? 2u : 1u) << c.kind;
    for (const auto& line : outcome.lines("navigate ")) {
      EXPECT_EQ(line, "navigate " + std::string(kPage)) << c.kind;
    }
    EXPECT_EQ(outcome.answers(1).empty(), c.document_lost) << c.kind;
    EXPECT_EQ(outcome.answers(2).size(), 1u) << c.kind;

    // A new environment and web view, built after the runtime's event returned.
    const auto returned = std::find(outcome.log.begin(), outcome.log.end(),
                                    "process-failed " + std::string(c.kind) + " returned");
    ASSERT_NE(returned, outcome.log.end()) << c.kind;
    const auto rebuilt_from = std::find_if(returned, outcome.log.end(), [](const auto& line) {
      return line.starts_with("environment ");
    });
    EXPECT_EQ(rebuilt_from != outcome.log.end(), c.rebuilt) << c.kind;
    EXPECT_EQ(outcome.lines("environment ").size(), c.rebuilt ? 2u : 1u) << c.kind;
    if (c.rebuilt) {
      EXPECT_TRUE(outcome.logged("controller closed")) << c.kind;
      EXPECT_EQ(outcome.lines("devtools 0").size(), 2u) << c.kind;
    }
  }
}

TEST_F(WindowsProgram, EndsWithStatus101WhenTheWebViewRefusesItsSetUp) {
  const std::pair<const char*, const char*> cases[] = {
      {"script", "cannot install the invoke entry point: "},
      {"settings", "cannot switch off the developer tools: "},
  };
  for (const auto& [fail, reason] : cases) {
    Outcome outcome = run({"close"}, Loader::Standin, {{"WEBVIEW2_STANDIN_FAIL", fail}});
    EXPECT_EQ(outcome.status, 101) << fail;
    EXPECT_TRUE(outcome.err.starts_with(std::string("error while building NURV Worker: ") + reason))
        << outcome.err;
    EXPECT_FALSE(outcome.logged("navigate " + std::string(kPage))) << fail;
  }
}

TEST_F(WindowsProgram, RejectsACallWhoseAnswerCannotBePassedToThePage) {
  Outcome outcome = run({
      "fail-post \"ok\":true",
      message(1, "dataDir", json::object()),
      "close",
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.lines("answer-failed ").size(), 1u);
  auto answers = outcome.answers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(
      answers[0],
      json({{"id", 1}, {"ok", false}, {"value", "The answer could not be passed to the page."}}));
  EXPECT_NE(outcome.err.find("[nurv] cannot pass an answer to the page: "), std::string::npos)
      << outcome.err;
}

TEST_F(WindowsProgram, IgnoresWhatOtherProgramsPostToItsMessageWindow) {
  const json chat = {{"messages", json::array({{{"role", "user"}, {"content", "hello"}}})}};
  Outcome outcome = run({
      // The message numbers that once carried an answer's address and an exit status, and a
      // request to close the window; lParam 4660 is no address of this program.
      "poke 32769 0 4660",
      "poke 32770 9 0",
      "poke 16 0 0",
      message(1, "spawnSidecar", {{"env", json::object()}}),
      "await \"id\":1,",
      "poll \"RUNNING\" " + message(100, "coreStatus", json::object()).substr(8),
      // Answered from a pool thread, through the message window.
      message(2, "workerChat", chat),
      "await \"id\":2,",
      "close",
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.lines("poke ").size(), 3u);
  for (const auto& line : outcome.lines("poke ")) EXPECT_TRUE(line.ends_with(" found")) << line;
  auto chatted = outcome.answers(2);
  ASSERT_EQ(chatted.size(), 1u);
  EXPECT_EQ(chatted[0]["value"]["output"], "echo: hello") << chatted[0].dump();
}

TEST_F(WindowsProgram, KeepsFramesAndAnswersToItsOwnPages) {
  Outcome outcome = run(
      {
          "frame-navigate https://example.com/",
          "frame-navigate about:blank",
          "frame-navigate data:text/html,x",
          "frame-navigate https://nurv.localhost/index.html",
          // The window shows something else when the answer comes: it goes nowhere.
          call_from("doc-a", 1, "later", {{"n", 1}}),
          "source data:text/html,x",
          "sleep 500",
          "source " + std::string(kPage),
          call_from("doc-a", 2, "later", {{"n", 2}}),
          "await \"id\":2,",
          "close",
      },
      Loader::Standin, {}, NURV_SHELL_PROBE);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  for (const char* uri : {"https://example.com/", "about:blank", "data:text/html,x"}) {
    EXPECT_TRUE(outcome.logged("frame-navigation " + std::string(uri) + " cancelled")) << uri;
  }
  EXPECT_TRUE(outcome.logged("frame-navigation https://nurv.localhost/index.html allowed"));
  EXPECT_TRUE(outcome.answers(1).empty());
  EXPECT_EQ(outcome.answers(2).size(), 1u);
}

}  // namespace

namespace {

// ---- Recovery from failed web-view processes, at any moment ----

const std::string kGaveUp = "[nurv] the page failed too often; it is no longer shown again";

// The script lines of `count` failures of the kinds given in turn, `apart_ms` apart.
std::vector<std::string> burst(int count, const std::vector<std::string>& kinds,
                               int apart_ms = 100) {
  std::vector<std::string> script;
  for (int i = 0; i < count; ++i) {
    script.insert(script.end(), {"process-failed " + kinds[i % kinds.size()],
                                 "sleep " + std::to_string(apart_ms)});
  }
  return script;
}

// The start page, then the three recoveries that the bound allows.
constexpr std::size_t kMostNavigations = 4;

// How often `text` occurs in `in`.
std::size_t occurrences(std::string_view in, std::string_view text) {
  std::size_t count = 0;
  for (auto at = in.find(text); at != std::string_view::npos; at = in.find(text, at + 1)) ++count;
  return count;
}

TEST_F(WindowsProgram, GivesUpThePageWhenItFailsTooOften) {
  struct Case {
    const char* name;
    std::vector<std::string> failures;  // the script's start
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {"thirty render failures", burst(30, {"render-exit"}), {}},
      {"thirty browser failures", burst(30, {"browser-exit"}), {}},
      {"render and browser failures share the bound",
       burst(30, {"render-exit", "browser-exit"}),
       {}},
      {"every page opened fails in its renderer",
       {"sleep 2500"},
       {{"WEBVIEW2_STANDIN_NAVIGATE_FAILS", "render-exit"}}},
      {"every page opened fails with the browser",
       {"sleep 2500"},
       {{"WEBVIEW2_STANDIN_NAVIGATE_FAILS", "browser-exit"}}},
      // The page that a rebuild opens never answers: the rebuild has not shown it again, so the
      // recovery before it stays counted although it lies further back than the spell.
      {"the rebuilt web view's renderer never answers",
       [] {
         std::vector<std::string> failures = burst(1, {"browser-exit"}, 400);
         for (auto& line : burst(30, {"render-hang"}, 400)) failures.push_back(line);
         return failures;
       }(),
       {{"NURV_TEST_UNRESPONSIVE_MS", "2000"}, {"NURV_TEST_RECOVERY_SPELL_MS", "4000"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> script = c.failures;
    // The window stays and says why it is empty; the tray still shows it.
    script.insert(script.end(), {"shown", "hide", "tray-event 514", "window", "close"});
    fs::remove(dir_ / "log.txt");  // each case's own
    Outcome outcome = run(script, Loader::Standin, c.env);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The first page, then the recoveries, each opening the start page (a rebuild creates an
    // environment as well).
    const auto navigations = outcome.lines("navigate ");
    EXPECT_EQ(navigations.size(), kMostNavigations) << log_text(outcome);
    for (const auto& line : navigations) EXPECT_EQ(line, "navigate " + std::string(kPage));
    EXPECT_LE(outcome.lines("environment ").size(), navigations.size()) << log_text(outcome);
    EXPECT_TRUE(outcome.logged("shown text " + nurv::shell::page_lost_text("NURV Worker")))
        << log_text(outcome);
    EXPECT_TRUE(outcome.logged("window NURV Worker|960x680|min 720x480|visible 1|iconic 0"))
        << log_text(outcome);
    EXPECT_EQ(occurrences(outcome.err, kGaveUp), 1u) << outcome.err;
  }
}

TEST_F(WindowsProgram, SurvivesABrowserFailureDuringEachStartUpWait) {
  struct Case {
    const char* during;  // WEBVIEW2_STANDIN_EXIT_DURING
    const char* failed;  // start-up's failure, or null when the page is shown
  };
  const Case cases[] = {
      {"environment:1", "cannot create the WebView2 environment: "},
      {"controller:1", "cannot create the WebView2 controller: "},
      // The web view reports the failure, and the document script's completion comes after.
      {"script:1", nullptr},
      // The completion never comes.
      {"script:1:hang", "cannot install the invoke entry point: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.during);
    fs::remove(dir_ / "log.txt");
    Outcome outcome = run(
        {
            // Once the page is shown again, it works.
            "sleep 500",
            "poll \"id\":1, " + message(1, "dataDir", json::object()).substr(8),
            "shown",
            "close",
        },
        Loader::Standin,
        {{"WEBVIEW2_STANDIN_EXIT_DURING", c.during}, {"NURV_TEST_WAIT_LIMIT_MS", "1500"}});
    ASSERT_EQ(outcome.lines("browser-exit during ").size(), 1u) << log_text(outcome);
    if (c.failed) {
      EXPECT_EQ(outcome.status, 101) << outcome.err;
      EXPECT_TRUE(
          outcome.err.starts_with(std::string("error while building NURV Worker: ") + c.failed))
          << outcome.err;
      EXPECT_FALSE(outcome.logged("navigate " + std::string(kPage)));
    } else {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_EQ(outcome.lines("environment ").size(), 2u) << log_text(outcome);
      EXPECT_FALSE(outcome.answers(1).empty()) << log_text(outcome);
      EXPECT_TRUE(outcome.logged("shown page")) << log_text(outcome);
    }
  }
}

TEST_F(WindowsProgram, ShowsThePageAgainWhenAFailureComesDuringARebuild) {
  struct Case {
    const char* during;       // WEBVIEW2_STANDIN_EXIT_DURING: the first rebuild's wait
    std::size_t navigations;  // the first page's, the first rebuild's (unless it failed), the next
    std::vector<std::string> reports;  // after the browser's failure
  };
  // The renderer is reported busy every 400 ms for 2.4 s, longer than its limit of 2 s: first in
  // the web view of the rebuild whose wait runs out, then for 1.2 s in the next one's. Neither web
  // view is reported for as long as the limit.
  std::vector<std::string> busy = {"sleep 400"};
  for (auto& line : burst(7, {"render-hang"}, 400)) busy.push_back(line);
  const Case cases[] = {
      {"environment:2", 2, {}},
      {"controller:2", 2, {}},
      {"script:2", 3, {}},
      {"script:2:hang", 2, {}},
      // The renderer busy in the web view whose rebuild times out, and then in the next one's.
      {"script:2:hang", 2, busy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.during) + (c.reports.empty() ? "" : ", renderer busy"));
    fs::remove(dir_ / "log.txt");
    std::vector<std::string> script = {"process-failed browser-exit"};
    script.insert(script.end(), c.reports.begin(), c.reports.end());
    script.insert(script.end(),
                  {
                      // Past the second rebuild (the first one's web view would answer too); then
                      // the page works.
                      "sleep 2000",
                      "poll \"id\":1, " + message(1, "dataDir", json::object()).substr(8),
                      "shown",
                      "close",
                  });
    std::map<std::string, std::string> env = {{"WEBVIEW2_STANDIN_EXIT_DURING", c.during},
                                              {"NURV_TEST_WAIT_LIMIT_MS", "1000"}};
    if (!c.reports.empty()) env["NURV_TEST_UNRESPONSIVE_MS"] = "2000";
    Outcome outcome = run(script, Loader::Standin, env);
    ASSERT_EQ(outcome.lines("browser-exit during ").size(), 1u) << log_text(outcome);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.lines("environment ").size(), 3u) << log_text(outcome);
    EXPECT_EQ(outcome.lines("navigate ").size(), c.navigations) << log_text(outcome);
    EXPECT_FALSE(outcome.answers(1).empty()) << log_text(outcome);
    EXPECT_TRUE(outcome.logged("shown page")) << log_text(outcome);
    EXPECT_EQ(outcome.err.find(kGaveUp), std::string::npos) << outcome.err;
  }
}

TEST_F(WindowsProgram, RecoversAFailureAfterAQuietSpellAgain) {
  // Three recoveries, the most a spell allows; then, after a quiet spell, a fourth. From there
  // the bound holds again: a burst gets two more recoveries, and then the page is given up.
  std::vector<std::string> script = {
      "process-failed render-exit",
      "sleep 1200",
      "process-failed render-exit",
      "sleep 1200",
      "process-failed render-exit",
      // A quiet spell.
      "sleep 5200",
      "process-failed render-exit",
      "sleep 800",
      message(1, "dataDir", json::object()),
      "await \"id\":1,",
  };
  for (auto& line : burst(20, {"render-exit"})) script.push_back(line);
  script.insert(script.end(), {"shown", "close"});
  // The page that a recovery opened answers once it goes 1 s (half the renderer's limit) without
  // being reported unresponsive, as it does in the quiet spell.
  Outcome outcome =
      run(script, Loader::Standin,
          {{"NURV_TEST_RECOVERY_SPELL_MS", "5000"}, {"NURV_TEST_UNRESPONSIVE_MS", "2000"}});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.lines("navigate ").size(), kMostNavigations + 3) << log_text(outcome);
  EXPECT_EQ(outcome.answers(1).size(), 1u) << log_text(outcome);
  EXPECT_TRUE(outcome.logged("shown text " + nurv::shell::page_lost_text("NURV Worker")))
      << log_text(outcome);
  EXPECT_EQ(occurrences(outcome.err, kGaveUp), 1u) << outcome.err;
}

TEST_F(WindowsProgram, GivesUpThePageWhenItsRebuildsTimeOut) {
  // From the second on, every creation in one of a build's waits never completes: each rebuild
  // fails only at the wait's limit, as long after it began as the spell within which
  // recoveries count.
  for (const char* during : {"environment:2+:hang", "controller:2+:hang", "script:2+:hang"}) {
    SCOPED_TRACE(during);
    fs::remove(dir_ / "log.txt");
    Outcome outcome = run({"process-failed browser-exit", "sleep 6500", "shown", "hide",
                           "tray-event 514", "window", "close"},
                          Loader::Standin,
                          {{"WEBVIEW2_STANDIN_EXIT_DURING", during},
                           {"NURV_TEST_WAIT_LIMIT_MS", "1000"},
                           {"NURV_TEST_RECOVERY_SPELL_MS", "1000"}});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The first build, then one for each recovery that the bound allows.
    EXPECT_EQ(outcome.lines("environment ").size(), kMostNavigations) << log_text(outcome);
    EXPECT_TRUE(outcome.logged("shown text " + nurv::shell::page_lost_text("NURV Worker")))
        << log_text(outcome);
    EXPECT_TRUE(outcome.logged("window NURV Worker|960x680|min 720x480|visible 1|iconic 0"))
        << log_text(outcome);
    EXPECT_EQ(occurrences(outcome.err, kGaveUp), 1u) << outcome.err;
  }
}

TEST_F(WindowsProgram, KeepsTheDocumentOfARendererThatIsBusyForAWhile) {
  // The runtime repeats its report while the renderer stays busy, here every 400 ms; the
  // renderer counts as lost after 3 s of reports.
  const auto busy = [](int ms) { return burst(ms / 400 + 1, {"render-hang"}, 400); };
  struct Case {
    const char* name;
    std::vector<std::string> reports;
    bool reopened;
  };
  std::vector<std::string> twice = busy(1600);
  twice.push_back("sleep 2000");
  for (auto& line : busy(1600)) twice.push_back(line);
  const Case cases[] = {
      {"busy for half the limit", busy(1600), false},
      {"busy twice, answering in between", twice, false},
      {"busy past the limit", busy(4000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> script = {call_from("doc-a", 1, "slow", json::object())};
    for (const auto& line : c.reports) script.push_back(line);
    script.insert(script.end(), {"sleep 500", call_from("doc-a", 2, "later", {{"n", 2}}),
                                 "await \"id\":2,", "close"});
    fs::remove(dir_ / "log.txt");
    Outcome outcome =
        run(script, Loader::Standin, {{"NURV_TEST_UNRESPONSIVE_MS", "3000"}}, NURV_SHELL_PROBE);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.lines("navigate ").size(), c.reopened ? 2u : 1u) << log_text(outcome);
    // The call made before the reports is answered to the same document.
    if (!c.reopened) {
      EXPECT_EQ(outcome.answers(1).size(), 1u) << log_text(outcome);
    }
    EXPECT_EQ(outcome.answers(2).size(), 1u) << log_text(outcome);
    EXPECT_EQ(outcome.err.find(kGaveUp), std::string::npos) << outcome.err;
  }
}

TEST_F(WindowsProgram, GivesUpARendererThatNeverAnswersAgain) {
  // The runtime reports the renderer every 400 ms, also after each recovery: the page it opens
  // never answers. The renderer counts as lost after 2 s of reports; recoveries count within 4 s,
  // shorter than the time that three losses take.
  std::vector<std::string> script = burst(50, {"render-hang"}, 400);
  // The window stays and says why it is empty; the tray still shows it.
  script.insert(script.end(), {"shown", "hide", "tray-event 514", "window", "close"});
  Outcome outcome =
      run(script, Loader::Standin,
          {{"NURV_TEST_UNRESPONSIVE_MS", "2000"}, {"NURV_TEST_RECOVERY_SPELL_MS", "4000"}});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.lines("navigate ").size(), kMostNavigations) << log_text(outcome);
  EXPECT_TRUE(outcome.logged("shown text " + nurv::shell::page_lost_text("NURV Worker")))
      << log_text(outcome);
  EXPECT_TRUE(outcome.logged("window NURV Worker|960x680|min 720x480|visible 1|iconic 0"))
      << log_text(outcome);
  EXPECT_EQ(occurrences(outcome.err, kGaveUp), 1u) << outcome.err;
}

TEST_F(WindowsProgram, ReportsOnALostRendererDoNotCountAgainstTheNextOne) {
  // The renderer counts as lost after 4 s of reports without a gap of 2 s. It is reported for
  // 2.4 s, then it ends and the page is opened again; the fresh one is reported for 1.2 s while
  // it answers a slow call.
  std::vector<std::string> script = burst(7, {"render-hang"}, 400);
  script.insert(script.end(), {"process-failed render-exit", "sleep 800",
                               call_from("doc-b", 2, "slow", {{"n", 2}})});
  for (auto& line : burst(4, {"render-hang"}, 400)) script.push_back(line);
  script.insert(script.end(), {"await \"id\":2,", "close"});
  Outcome outcome =
      run(script, Loader::Standin, {{"NURV_TEST_UNRESPONSIVE_MS", "4000"}}, NURV_SHELL_PROBE);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // The first page, and the one recovery after the renderer ended.
  EXPECT_EQ(outcome.lines("navigate ").size(), 2u) << log_text(outcome);
  EXPECT_EQ(outcome.answers(2).size(), 1u) << log_text(outcome);
  EXPECT_EQ(outcome.err.find(kGaveUp), std::string::npos) << outcome.err;
}

TEST_F(WindowsProgram, SaysThePageIsLostWhenItsTextWindowCannotBeMade) {
  std::vector<std::string> script = {"fail-statics 1"};
  for (auto& line : burst(30, {"render-exit"})) script.push_back(line);
  // The window draws the text itself, also once it has been resized and shown again.
  script.insert(script.end(), {"shown", "hide", "tray-event 514", "window", "shown", "close"});
  Outcome outcome = run(script);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.lines("static-failed").size(), 1u) << log_text(outcome);
  const auto shown = outcome.lines("shown ");
  EXPECT_EQ(shown.size(), 2u) << log_text(outcome);
  for (const auto& line : shown) {
    EXPECT_EQ(line, "shown drawn " + nurv::shell::page_lost_text("NURV Worker"));
  }
  EXPECT_TRUE(outcome.logged("window NURV Worker|960x680|min 720x480|visible 1|iconic 0"))
      << log_text(outcome);
  EXPECT_NE(outcome.err.find("[nurv] cannot create the window of the lost-page text: "),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(occurrences(outcome.err, kGaveUp), 1u) << outcome.err;
}

TEST_F(WindowsProgram, RecoversWhenNoTimerCanBeSet) {
  struct Case {
    const char* name;
    std::vector<std::string> failures;
    bool given_up;
  };
  const Case cases[] = {
      {"a render failure", {"process-failed render-exit"}, false},
      {"a browser failure", {"process-failed browser-exit"}, false},
      {"a burst of failures", burst(30, {"render-exit", "browser-exit"}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> script = {"fail-timers 1000"};
    for (const auto& line : c.failures) script.push_back(line);
    script.push_back("sleep 1000");
    if (!c.given_up) {
      script.push_back("poll \"id\":1, " + message(1, "dataDir", json::object()).substr(8));
    }
    script.insert(script.end(), {"shown", "close"});
    fs::remove(dir_ / "log.txt");
    Outcome outcome = run(script);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_FALSE(outcome.lines("timer-failed").empty()) << log_text(outcome);
    EXPECT_NE(outcome.err.find("[nurv] cannot set the timer of the page's recovery ("),
              std::string::npos)
        << outcome.err;
    if (c.given_up) {
      EXPECT_EQ(outcome.lines("navigate ").size(), kMostNavigations) << log_text(outcome);
      EXPECT_TRUE(outcome.logged("shown text " + nurv::shell::page_lost_text("NURV Worker")))
          << log_text(outcome);
      EXPECT_EQ(occurrences(outcome.err, kGaveUp), 1u) << outcome.err;
    } else {
      EXPECT_EQ(outcome.lines("navigate ").size(), 2u) << log_text(outcome);
      EXPECT_FALSE(outcome.answers(1).empty()) << log_text(outcome);
      EXPECT_TRUE(outcome.logged("shown page")) << log_text(outcome);
    }
  }
}

}  // namespace
