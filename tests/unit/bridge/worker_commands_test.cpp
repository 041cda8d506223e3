// The worker commands through the bridge, against the test worker.

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_fixture.hpp"
#include "platform/idle.hpp"
#include "support/private_display.hpp"

namespace nurv::bridge::testing {
namespace {

using nlohmann::json;

constexpr std::string_view kDownView =
    R"({"state":"DOWN","jobsCompleted":0,"tokensProduced":0,"uptimeMs":0,"restarts":0})";
constexpr std::string_view kRevokeNoSession =
    R"({"code":"REVOKE_NO_SESSION","message":"The worker is not running, so it cannot revoke itself. Start it, wait for Status to show it is ready, then choose Revoke again."})";

bool process_gone(std::uint32_t pid) {
  return !nurv::test::os::process_running(pid);
}

class WorkerCommands : public BridgeTest {};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines of a recorded environment whose name is `name` when ASCII case is ignored.
std::vector<std::string> entries_named(const std::string& environment, std::string_view name) {
  const auto upper = [](std::string text) {
    for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
  };
  std::vector<std::string> found;
  std::istringstream lines(environment);
  for (std::string line; std::getline(lines, line);) {
    if (upper(line.substr(0, line.find('='))) == name) found.push_back(line);
  }
  return found;
}

// --- starting workers ------------------------------------------------------------------------

TEST_F(WorkerCommands, SpawnRunsTheWorkerAndReportsIt) {
  const std::string id = start_worker();
  EXPECT_TRUE(id.starts_with("sidecar-"));
  json control = ok_json("coreStatus");
  EXPECT_EQ(control["id"], id);
  EXPECT_EQ(control["state"], "RUNNING");
  EXPECT_TRUE(control["pid"].is_number());
  EXPECT_EQ(control["lastError"], nullptr);
  json view = ok_json("sidecarStatus", R"({"handle":")" + id + R"("})");
  EXPECT_EQ(view["state"], "IDLE");
  EXPECT_FALSE(view.contains("lastError"));
}

TEST_F(WorkerCommands, StatusIsTheWorkersOwnWhileItRuns) {
  start_worker(R"({"TEST_WORKER_STATUS_BODY":)"
               R"("{\"state\":\"EXECUTING\",\"jobId\":\"j1\",\"jobsCompleted\":3,)"
               R"(\"tokensProduced\":40,\"uptimeMs\":1234,\"wallet\":null,\"extra\":[1]}"})");
  const std::string expected =
      R"({"state":"EXECUTING","jobId":"j1","jobsCompleted":3,"tokensProduced":40,)"
      R"("uptimeMs":1234,"restarts":0})";
  EXPECT_EQ(ok("sidecarStatus"), expected);
  EXPECT_EQ(ok("sidecarStatus", R"({"handle":null})"), expected);
}

TEST_F(WorkerCommands, TwoStartsInARowStopTheFirstAndCountOn) {
  const std::string first = start_worker();
  const auto first_pid = ok_json("coreStatus")["pid"].get<std::uint32_t>();
  const std::string second = start_worker();
  EXPECT_EQ(std::stoul(second.substr(8)), std::stoul(first.substr(8)) + 1);
  EXPECT_EQ(state_of(first), "");  // removed from the table
  EXPECT_TRUE(wait_until([&] { return process_gone(first_pid); }));
  EXPECT_EQ(ok_json("coreStatus")["id"], second);
}

TEST_F(WorkerCommands, BlankSidecarBinIsIgnoredAndAMissingSidecarLeavesTheWorkerRunning) {
  const std::string id = start_worker();
  ScopedEnv blank("TARNEK_SIDECAR_BIN", " \t ");
  json error = json::parse(err("spawnSidecar", R"({"env":{}})"));
  EXPECT_EQ(error["code"], "SIDECAR_NOT_FOUND");
  // The executable is sought next to the running program (the test binary's folder).
  EXPECT_TRUE(error["message"].get<std::string>().starts_with("bundled sidecar missing next to "))
      << error;
  EXPECT_EQ(state_of(id), "RUNNING");
  EXPECT_EQ(ok_json("coreStatus")["id"], id);
}

TEST_F(WorkerCommands, MissingWorkerFileStopsTheOldWorkerThenFails) {
  const std::string id = start_worker();
  ScopedEnv missing("TARNEK_SIDECAR_BIN", (dir_.path() / "no-such-worker").string());
  json error = json::parse(err("spawnSidecar", R"({"env":{}})"));
  EXPECT_EQ(error["code"], "SPAWN_FAILED");
  EXPECT_TRUE(error["message"].get<std::string>().starts_with("cannot start sidecar: ")) << error;
  EXPECT_EQ(ok("coreStatus"), "null");
  EXPECT_EQ(state_of(id), "");
}

TEST_F(WorkerCommands, GateRefusalsComeAfterTheOldWorkerWasStopped) {
  struct Case {
    std::string_view policy_file;
    std::string_view code;
  };
  const Case cases[] = {
      {R"({"enabled":false})", "POLICY_DISABLED"},
      {R"({"enabled":true,"activeHours":{"start":"99:00","end":"01:00"}})", "OUTSIDE_ACTIVE_HOURS"},
      {R"({"enabled":true,"idleOnlyMinutes":4000000000})", "NOT_IDLE"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(data_dir() / "policy.json");
    const std::string id = start_worker();
    write_file(data_dir() / "policy.json", c.policy_file);
    EXPECT_EQ(err_code("spawnSidecar", R"({"env":{}})"), c.code) << c.policy_file;
    EXPECT_EQ(ok("coreStatus"), "null");
    EXPECT_EQ(ok("sidecarStatus"), kDownView);
    EXPECT_EQ(state_of(id), "");
  }
}

#ifndef _WIN32
// The start command measures the idle time of the display the program runs on: one without
// input for about a second is far from idle enough for a rule of five minutes.
TEST_F(WorkerCommands, AnIdleRuleRefusesADisplayThatWasIdleForASecond) {
  if (!nurv::testing::PrivateDisplay::available()) GTEST_SKIP() << "Xvfb is not installed";
  nurv::testing::PrivateDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  ScopedEnv display_variable("DISPLAY", display.name());
  ASSERT_TRUE(wait_until([] { return platform::idle_millis().has_value(); }))
      << "the display gave no idle time";
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  write_file(data_dir() / "policy.json", R"({"enabled":true,"idleOnlyMinutes":5})");
  EXPECT_EQ(
      json::parse(err("spawnSidecar", R"({"env":{}})")),
      json({{"code", "NOT_IDLE"}, {"message", "machine idle for 0 min; policy requires 5 min"}}));
  EXPECT_EQ(ok("coreStatus"), "null");
}

// The measured idle time reaches the start's decision: a display left alone for over a minute
// meets a rule of one minute. The wait has a second to spare past the minute, which a slow
// machine only adds to, as any delay adds idle time.
TEST_F(WorkerCommands, AnIdleRuleOfAMinuteAllowsADisplayIdleForLonger) {
  if (!nurv::testing::PrivateDisplay::available()) GTEST_SKIP() << "Xvfb is not installed";
  nurv::testing::PrivateDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  ScopedEnv display_variable("DISPLAY", display.name());
  write_file(data_dir() / "policy.json", R"({"enabled":true,"idleOnlyMinutes":1})");
  std::this_thread::sleep_until(display.ready() + std::chrono::seconds(61));
  const Answer started = call("spawnSidecar", R"({"env":{}})");
  ASSERT_TRUE(started.ok) << started.json;
  EXPECT_EQ(ok_json("coreStatus")["id"], json::parse(started.json));
}
#endif

TEST_F(WorkerCommands, ErrorsBeforeTheLaunchLeaveARunningWorkerAlone) {
  const std::string id = start_worker();
  write_file(data_dir() / "policy.json", R"({"enabled":"yes"})");
  json error = json::parse(err("spawnSidecar", R"({"env":{}})"));
  EXPECT_EQ(error["code"], "POLICY_INVALID");
  EXPECT_EQ(state_of(id), "RUNNING");
  // A refused argument runs nothing at all.
  EXPECT_TRUE(json::parse(err("spawnSidecar", R"({"env":[]})")).is_string());
  EXPECT_EQ(state_of(id), "RUNNING");
  // PATH and Path are one variable on Windows and two on Linux, where they get as far as the
  // policy. ÉTÉ and été are one variable on Windows too; on Linux neither is a name the page may
  // send (only ASCII letters, digits and _ are).
  const std::string refusal = "invalid args `env` for command `spawnSidecar`: ";
  const struct {
    std::string env;
    std::string on_windows;
    std::string on_linux;
  } same_names[] = {
      {R"({"PATH":"a","Path":"b"})", refusal + "duplicate field `Path`", "POLICY_INVALID"},
      {"{\"\xC3\x89T\xC3\x89\":\"a\",\"\xC3\xA9t\xC3\xA9\":\"b\"}",
       refusal + "duplicate field `\xC3\xA9t\xC3\xA9`",
       refusal + "environment variable name `\xC3\x89T\xC3\x89` contains a character other "
                 "than an ASCII letter, digit or `_`"},
  };
  for (const auto& c : same_names) {
    json answer = json::parse(err("spawnSidecar", R"({"env":)" + c.env + "}"));
    const std::string refused =
        answer.is_string() ? answer.get<std::string>() : answer.value("code", "");
#ifdef _WIN32
    EXPECT_EQ(refused, c.on_windows);
#else
    EXPECT_EQ(refused, c.on_linux);
#endif
    EXPECT_EQ(state_of(id), "RUNNING") << c.env;
  }
}

// Entries that would be cut short, split into entries of their own (ahead of the core's, on
// Windows), be read as another variable (a look-alike of a core name, which Windows' narrow
// environment turns into that name), or not fit a new program's environment: refused as sent,
// naming the key, while the running worker goes on as it was. The next valid start gives the
// worker the core's own values and nothing of them.
TEST_F(WorkerCommands, EnvEntriesThatWouldSplitOrRepeatAreRefusedAndLeaveNothingBehind) {
  const std::string id = start_worker();
  const json pid = ok_json("coreStatus")["pid"];
  const std::string nul(1, '\0');
  const std::string elsewhere = (dir_.path() / "elsewhere" / "device-key.json").string();
  const std::string split = "x" + nul + "DEVICE_KEY_PATH=" + elsewhere + nul +
                            "SIDECAR_STATUS_TOKEN=chosen-by-the-page" + nul +
                            "ENROLL_TOKEN=enrol-secret";
  const std::string other_character =
      "` contains a character other than an ASCII letter, digit or `_`";
  const std::string chosen_key = "Z:\\page\\chosen\\device-key.json";
  const std::string full_width_H = "\xEF\xBC\xA8", full_width_N = "\xEF\xBC\xAE",
                    dotted_I = "\xC4\xB0", kelvin = "\xE2\x84\xAA", full_width_h = "\xEF\xBD\x88";
  const std::string part(30000, 'x');
  const struct {
    json env;
    std::string detail;
  } cases[] = {
      {{{"", "x"}}, "environment variable name is empty"},
      {{{"DEVICE_KEY_PATH=x", elsewhere}},
       "environment variable name `DEVICE_KEY_PATH=x` contains `=`"},
      {{{"=C:", "C:\\"}}, "environment variable name `=C:` contains `=`"},
      {{{"DEVICE_KEY_PATH" + nul + "=", elsewhere}},
       "environment variable name `DEVICE_KEY_PATH\\u0000=` contains a NUL character"},
      {{{"CONTROL_PLANE_URL", split}},
       "value of environment variable `CONTROL_PLANE_URL` contains a NUL character"},
      // Look-alikes of core names: full-width H and N, the dotted capital I, the Kelvin sign and
      // a full-width h.
      {{{"DEVICE_KEY_PAT" + full_width_H, chosen_key}},
       "environment variable name `DEVICE_KEY_PAT" + full_width_H + other_character},
      {{{"SIDECAR_STATUS_TOKE" + full_width_N, "chosen-by-the-page"}},
       "environment variable name `SIDECAR_STATUS_TOKE" + full_width_N + other_character},
      {{{"S" + dotted_I + "DECAR_STATUS_TOKEN", "chosen-by-the-page"}},
       "environment variable name `S" + dotted_I + "DECAR_STATUS_TOKEN" + other_character},
      {{{"DEVICE_" + kelvin + "EY_PATH", chosen_key}},
       "environment variable name `DEVICE_" + kelvin + "EY_PATH" + other_character},
      {{{"DEVICE_KEY_PAT" + full_width_h, chosen_key}},
       "environment variable name `DEVICE_KEY_PAT" + full_width_h + other_character},
      {{{"DEVICE_KEY_PATH ", chosen_key}},
       "environment variable name `DEVICE_KEY_PATH " + other_character},
      {{{"1DEVICE_KEY_PATH", chosen_key}},
       "environment variable name `1DEVICE_KEY_PATH` starts with a digit"},
      // A megabyte, which Linux refuses to start a program with; one byte over the bound for one
      // variable (Windows holds 32,767 characters); entries that together take more than the
      // page's share of a new program's environment.
      {{{"CONTROL_PLANE_URL", std::string(1 << 20, 'x')}},
       "environment variable `CONTROL_PLANE_URL` is longer than 32767 bytes, name and value "
       "together"},
      {{{"WORKER_MODELS", std::string(32768 - 14, 'x')}},
       "environment variable `WORKER_MODELS` is longer than 32767 bytes, name and value "
       "together"},
      {{{"PART_1", part}, {"PART_2", part}, {"PART_3", part}},
       "environment variables are longer than 65536 bytes in all, from `PART_3` on"},
  };
  for (const auto& c : cases) {
    json env = c.env;
    env["BACKEND"] = "ollama";
    // Through call(), so that a failure does not print the megabyte that was sent.
    const Answer answer = call("spawnSidecar", json{{"env", env}}.dump());
    EXPECT_FALSE(answer.ok) << c.detail;
    EXPECT_EQ(json::parse(answer.json),
              "invalid args `env` for command `spawnSidecar`: " + c.detail);
    EXPECT_EQ(state_of(id), "RUNNING") << c.detail;
    EXPECT_EQ(ok_json("coreStatus")["pid"], pid) << c.detail;
  }

  // An entry as long as a variable may be reaches the worker whole.
  const auto env_file = dir_.path() / "env.txt";
  const std::string longest = "TEST_WORKER_PADDING=" + std::string(32767 - 20, 'x');
  start_worker(
      json{{"TEST_WORKER_ENV_FILE", env_file.string()}, {"TEST_WORKER_PADDING", longest.substr(20)}}
          .dump());
  EXPECT_EQ(ok_json("sidecarStatus")["state"], "IDLE");  // the worker took the core's token
  ok("killSidecar");
  const std::string recorded = read_text(env_file);
  EXPECT_EQ(
      entries_named(recorded, "DEVICE_KEY_PATH"),
      (std::vector<std::string>{"DEVICE_KEY_PATH=" + (data_dir() / "device-key.json").string()}));
  EXPECT_EQ(entries_named(recorded, "SIDECAR_STATUS_TOKEN").size(), 1u);
  EXPECT_EQ(entries_named(recorded, "ENROLL_TOKEN"), std::vector<std::string>{});
  EXPECT_EQ(recorded.find("chosen-by-the-page"), std::string::npos);
  EXPECT_EQ(entries_named(recorded, "TEST_WORKER_PADDING"), std::vector<std::string>{longest});
}

// --- pause, resume, kill ---------------------------------------------------------------------

TEST_F(WorkerCommands, PauseResumeKill) {
  const std::string id = start_worker();
  EXPECT_EQ(ok("pauseSidecar", R"({"graceMs":5000})"), "null");
  EXPECT_EQ(state_of(id), "PAUSED");
  EXPECT_EQ(ok_json("sidecarStatus")["state"], "PAUSED");
  EXPECT_EQ(ok("resumeSidecar"), "null");
  EXPECT_TRUE(wait_until([&] { return state_of(id) == "RUNNING"; }));
  EXPECT_EQ(ok("killSidecar", R"({"graceMs":0})"), "null");
  EXPECT_EQ(state_of(id), "DOWN");
  EXPECT_EQ(ok("sidecarStatus"), kDownView);
}

TEST_F(WorkerCommands, KillWithNoGraceEndsAWorkerThatIgnoresTheControlLine) {
  const std::string id = start_worker(R"({"TEST_WORKER_IGNORE_CONTROL":"1"})");
  EXPECT_EQ(ok("killSidecar", R"({"graceMs":0})"), "null");
  EXPECT_EQ(state_of(id), "DOWN");
}

TEST_F(WorkerCommands, ResumeReportsAFailedLaunch) {
  const std::filesystem::path copy = dir_.path() / "worker-copy";
  std::filesystem::copy_file(NURV_TEST_WORKER, copy);
  ScopedEnv bin("TARNEK_SIDECAR_BIN", copy.string());
  const std::string id = start_worker();
  EXPECT_EQ(ok("killSidecar"), "null");
  std::filesystem::remove(copy);
  json error = json::parse(err("resumeSidecar"));
  EXPECT_EQ(error["code"], "SPAWN_FAILED");
  EXPECT_EQ(state_of(id), "ERROR");
}

// --- revocation ------------------------------------------------------------------------------

TEST_F(WorkerCommands, RevokeDeletesCredentialsAndStopsTheWorker) {
  write_file(data_dir() / "device-key.json", "{}");
  write_file(data_dir() / "refresh-token", "t");
  const std::string id = start_worker();
  EXPECT_EQ(ok("revokeWorker"), "null");
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "device-key.json"));
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "refresh-token"));
  EXPECT_EQ(state_of(id), "DOWN");
}

// A run on the previous product's folder (data_dir() plays it here) after a copy into the new
// folder could not be settled: the revoke takes the copy and its record too, and leaves the new
// folder's other files.
TEST_F(WorkerCommands, RevokeOnThePreviousProductsFolderTakesTheUnsettledCopy) {
  const std::filesystem::path fresh = data_dir().parent_path() / "NURV-new";
  state_ = std::make_unique<app::AppState>(data_dir(), "could not copy", true, fresh);
  write_file(data_dir() / "device-key.json", "{}");
  write_file(data_dir() / "refresh-token", "t");
  write_file(fresh / "legacy-copy.unfinished", "device-key.json\nrefresh-token\npolicy.json\n");
  write_file(fresh / "device-key.json", "{}");
  write_file(fresh / "refresh-token.tmp-42", "t");
  write_file(fresh / "notes", "mine");
  start_worker();
  EXPECT_EQ(ok("revokeWorker"), "null");
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "device-key.json"));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(fresh)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"notes"});
}

TEST_F(WorkerCommands, RevokeErrors) {
  const std::string id = start_worker(R"({"TEST_WORKER_REVOKE_CODE":"401"})");
  json failed = json::parse(err("revokeWorker"));
  EXPECT_EQ(failed["code"], "REVOKE_FAILED");
  EXPECT_EQ(failed["message"],
            "the worker could not authenticate to the server; it may already be revoked");
  EXPECT_EQ(state_of(id), "RUNNING");

  // A credential file that cannot be removed: the worker is stopped all the same.
  start_worker();
  std::filesystem::create_directories(data_dir() / "device-key.json" / "inside");
  json credentials = json::parse(err("revokeWorker", R"({"graceMs":0})"));
  EXPECT_EQ(credentials["code"], "REVOKE_CREDENTIALS");
  EXPECT_TRUE(credentials["message"].get<std::string>().starts_with(
      "the worker was revoked, but its saved credentials could not be removed: "))
      << credentials;
  EXPECT_EQ(ok_json("coreStatus")["state"], "DOWN");

  // A worker that never announced its port cannot revoke itself: the same text as without one.
  ok("spawnSidecar", R"({"env":{"TEST_WORKER_NO_PORT":"1"}})");
  EXPECT_EQ(err("revokeWorker"), kRevokeNoSession);
}

// --- chat ------------------------------------------------------------------------------------

TEST_F(WorkerCommands, ChatRunsOffTheCallingThread) {
  start_worker();
  auto answered_on = std::make_shared<std::promise<std::pair<std::thread::id, Answer>>>();
  auto future = answered_on->get_future();
  dispatch(*state_, "workerChat", R"({"messages":[{"role":"user","content":"ping"}]})",
           [answered_on](Answer answer) {
             answered_on->set_value({std::this_thread::get_id(), std::move(answer)});
           });
  ASSERT_EQ(future.wait_for(kAnswerLimit), std::future_status::ready) << "no chat answer";
  auto [thread, answer] = future.get();
  EXPECT_NE(thread, std::this_thread::get_id());
  ASSERT_TRUE(answer.ok) << answer.json;
  json reply = json::parse(answer.json);
  EXPECT_EQ(answer.json,
            R"({"output":)" + reply["output"].dump() + R"(,"remaining":9,"limit":10})");
}

TEST_F(WorkerCommands, ChatErrorsKeepTheirCodes) {
  start_worker(
      R"({"TEST_WORKER_CHAT_CODE":"429","TEST_WORKER_CHAT_BODY":"{\"error\":{\"code\":\"NO_CAPACITY\",\"message\":\"  Busy  \"}}"})");
  EXPECT_EQ(err("workerChat", R"({"messages":[{"role":"user","content":"hi"}]})"),
            R"({"code":"NO_CAPACITY","message":"Busy"})");
  EXPECT_EQ(
      err("workerChat", R"({"messages":[{"role":"User","content":"hi"}]})"),
      R"({"code":"WORKER_CHAT_INVALID","message":"That message could not be sent. Start a new chat and try again."})");
  EXPECT_EQ(err("workerChat", R"({"messages":[]})"),
            R"({"code":"WORKER_CHAT_INVALID","message":"Type a message before sending."})");
}

}  // namespace
}  // namespace nurv::bridge::testing
