// The command bridge, called as the window calls it: a command name and the argument object's
// JSON text in, one JSON answer out.

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "bridge_fixture.hpp"

namespace nurv::bridge::testing {
namespace {

using nlohmann::json;

// The status view reported when no worker runs: state DOWN with every counter zero, matched byte
// for byte, so key order and formatting count.
constexpr std::string_view kDownView =
    R"({"state":"DOWN","jobsCompleted":0,"tokensProduced":0,"uptimeMs":0,"restarts":0})";
// The whole expected answer, code and message, for revokeWorker when no worker session exists.
constexpr std::string_view kRevokeNoSession =
    R"({"code":"REVOKE_NO_SESSION","message":"The worker is not running, so it cannot revoke itself. Start it, wait for Status to show it is ready, then choose Revoke again."})";

// Renders a path the way the bridge returns it, as a JSON string, so backslashes in Windows paths
// come out escaped and the expected text matches the answer exactly.
std::string quoted(const std::filesystem::path& path) {
  return json(path.string()).dump();
}

// Adds nothing to BridgeTest; the subclass only gives these cases their own suite name.
class Dispatch : public BridgeTest {};

// --- names and arguments ---------------------------------------------------------------------

TEST_F(Dispatch, UnknownCommandIsAPlainTextRefusal) {
  // An unknown command answers with a bare JSON string, not a code and message object, which sets
  // it apart from command errors.
  EXPECT_EQ(err("noSuchCommand"), R"("command noSuchCommand not found")");
  EXPECT_EQ(err("DataDir"), R"("command DataDir not found")");  // names match exactly
  // An empty name still fills the same template, leaving two spaces where the name would be.
  EXPECT_EQ(err(""), R"("command  not found")");
}

TEST_F(Dispatch, MalformedArgumentsAreRefusedNamingKeyAndCommand) {
  // One case per wrong argument: the command, its argument JSON and the key the refusal must name.
  struct Case {
    std::string_view command;
    std::string_view args;
    std::string_view key;
  };
  // The cases cover wrong types for a handle or grace, negative and fractional numbers, missing
  // required keys, null where an object is required, and nested contents of the wrong shape.
  const Case cases[] = {
      {"coreStatus", R"({"handle":3})", "handle"},
      {"sidecarStatus", R"({"handle":true})", "handle"},
      {"pauseSidecar", R"({"graceMs":-1})", "graceMs"},
      {"killSidecar", R"({"graceMs":1.5})", "graceMs"},
      {"revokeWorker", R"({"graceMs":"5000"})", "graceMs"},
      {"resumeSidecar", R"({"handle":["sidecar-1"]})", "handle"},
      {"spawnSidecar", R"({})", "env"},
      {"spawnSidecar", R"({"env":{"A":1}})", "env"},
      {"spawnSidecar", R"({"env":null})", "env"},
      {"savePolicy", R"({})", "policy"},
      {"savePolicy", R"({"policy":{"enabled":"yes"}})", "policy"},
      {"savePolicy", R"({"policy":null})", "policy"},
      {"readLogTail", R"({"maxBytes":10})", "path"},
      {"readLogTail", R"({"path":"x","maxBytes":-5})", "maxBytes"},
      {"workerChat", R"({})", "messages"},
      {"workerChat", R"({"messages":"hello"})", "messages"},
      {"workerChat", R"({"messages":[{"role":"user"}]})", "messages"},
  };
  for (const Case& c : cases) {
    Answer answer = call(c.command, c.args);
    ASSERT_FALSE(answer.ok) << c.command << " " << c.args;
    json rejection = json::parse(answer.json);
    ASSERT_TRUE(rejection.is_string()) << answer.json;
    std::string text = rejection.get<std::string>();
    // The refusal must name the key between backticks and also name the command, whatever else it
    // says.
    EXPECT_NE(text.find("`" + std::string(c.key) + "`"), std::string::npos) << text;
    EXPECT_NE(text.find(c.command), std::string::npos) << text;
  }
}

TEST_F(Dispatch, DeepOrRepeatedValuesInArgumentsAreRefusedByTheStrictReader) {
  // A nesting 100,000 arrays deep, wrapped inside otherwise valid arguments, to reach the reader's
  // recursion limit.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  struct Case {
    std::string_view command;
    std::string args;
    std::string_view detail;
  };
  // Duplicate keys are refused at any depth, including the top-level argument object; deep nesting
  // is refused even under a key the command never reads, as the dataDir case shows.
  const Case cases[] = {
      {"savePolicy", R"({"policy":{"enabled":true,"enabled":false}})", "duplicate field `enabled`"},
      {"savePolicy",
       R"({"policy":{"activeHours":{"start":"09:00","end":"17:00","start":"00:00"}}})",
       "duplicate field `start`"},
      {"workerChat", R"({"messages":[{"role":"user","content":"a","content":"b"}]})",
       "duplicate field `content`"},
      {"savePolicy", R"({"policy":{},"policy":{"enabled":true}})", "duplicate field `policy`"},
      {"savePolicy", R"({"policy":{"x":)" + deep + "}}", "recursion limit exceeded"},
      {"workerChat", R"({"messages":[{"role":"user","content":"a","x":)" + deep + "}]}",
       "recursion limit exceeded"},
      {"spawnSidecar", R"({"env":)" + deep + "}", "recursion limit exceeded"},
      {"dataDir", R"({"unused":)" + deep + "}", "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.substr(0, 80));
    Answer answer = call(c.command, c.args);
    ASSERT_FALSE(answer.ok);
    json rejection = json::parse(answer.json);
    ASSERT_TRUE(rejection.is_string()) << answer.json;
    const std::string text = rejection.get<std::string>();
    EXPECT_NE(text.find(c.detail), std::string::npos) << text;
    EXPECT_NE(text.find(c.command), std::string::npos) << text;
  }
  // None of the refused savePolicy calls wrote a policy file, so loading still finds none.
  EXPECT_EQ(ok("loadPolicy"), "null");
}

TEST_F(Dispatch, ArgumentsThatAreNotAnObjectAreRefused) {
  // A top-level array is refused with a text that names the command, instead of being read as
  // empty arguments.
  json rejection = json::parse(err("dataDir", "[1,2]"));
  ASSERT_TRUE(rejection.is_string());
  EXPECT_NE(rejection.get<std::string>().find("dataDir"), std::string::npos);
}

TEST_F(Dispatch, UnknownKeysAreIgnored) {
  // dataDir takes no arguments, yet extra keys of any shape leave its answer unchanged.
  EXPECT_EQ(ok("dataDir", R"({"whatever":[1,{"x":null}]})"), quoted(data_dir()));
  // graceMs is not a coreStatus argument, so its wrong type goes unchecked, and the answer is null
  // because no worker exists.
  EXPECT_EQ(ok("coreStatus", R"({"graceMs":"not read here"})"), "null");
}

// --- data folder and files -------------------------------------------------------------------

TEST_F(Dispatch, DataDirAndItsStatus) {
  EXPECT_EQ(ok("dataDir"), quoted(data_dir()));
  // An empty argument text is treated the same as no arguments.
  EXPECT_EQ(ok("dataDir", ""), quoted(data_dir()));
  EXPECT_EQ(ok("dataDirStatus"),
            R"({"path":)" + quoted(data_dir()) + R"(,"legacyFallback":false,"warning":null})");

  // Swaps in app state on a fallback folder with a warning, so that both show in the status; the
  // quotes in the warning must come back escaped.
  state_ = std::make_unique<app::AppState>(dir_.path() / "Tarnek", "copy \"failed\"", true);
  EXPECT_EQ(ok("dataDirStatus"), R"({"path":)" + quoted(dir_.path() / "Tarnek") +
                                     R"(,"legacyFallback":true,"warning":"copy \"failed\""})");
}

TEST_F(Dispatch, PolicyRoundTrip) {
  EXPECT_EQ(ok("loadPolicy"), "null");
  // Saving returns the path written; the unknown key is accepted and the repeated day is kept as
  // sent.
  EXPECT_EQ(ok("savePolicy",
               R"({"policy":{"enabled":true,"idleOnlyMinutes":5,"unknownKey":1,
                   "activeHours":{"start":"22:00","end":"06:00","days":[5,5]}}})"),
            quoted(data_dir() / "policy.json"));
  // Loading returns the full policy, with defaults for every field not saved, in a fixed key
  // order, and without the unknown key.
  EXPECT_EQ(
      ok("loadPolicy"),
      R"({"enabled":true,"backend":"ollama","ollamaModel":"qrb5","ollamaHost":"http://127.0.0.1:11434",)"
      R"("vramBudgetMiB":0,"modelStorageQuotaBytes":0,"idleOnlyMinutes":5,)"
      R"("activeHours":{"start":"22:00","end":"06:00","days":[5,5]},"autostart":false})");
}

TEST_F(Dispatch, PolicyErrors) {
  // Equal start and end times are refused with POLICY_INVALID before anything reaches disk.
  EXPECT_EQ(
      err("savePolicy", R"({"policy":{"activeHours":{"start":"10:00","end":"10:00"}}})"),
      R"({"code":"POLICY_INVALID","message":"activeHours.start and activeHours.end must differ; omit activeHours to allow all day"})");
  EXPECT_EQ(ok("loadPolicy"), "null");  // nothing was written

  write_file(data_dir() / "policy.json", "{not json");
  // A malformed file on disk also gives POLICY_INVALID; only a fixed fragment of the message is
  // checked.
  json error = json::parse(err("loadPolicy"));
  EXPECT_EQ(error["code"], "POLICY_INVALID");
  EXPECT_TRUE(error["message"].get<std::string>().find("is not valid policy JSON") !=
              std::string::npos)
      << error;
}

TEST_F(Dispatch, ReadLogTail) {
  // A log under the logs folder, the only place readLogTail accepts; at 70,000 bytes it is longer
  // than the default tail, so the cut shows.
  const std::filesystem::path log = data_dir() / "logs" / "sidecar-1-1.log";
  std::string content(70000, 'a');
  content += "THE END";
  write_file(log, content);

  // Without maxBytes at most the last 65,536 bytes.
  std::string tail = json::parse(ok("readLogTail", R"({"path":)" + quoted(log) + "}"));
  // 65,536 bytes out of 70,007 means the first 4,471 are skipped while the tail still ends with
  // the marker.
  EXPECT_EQ(tail.size(), 65536u);
  EXPECT_TRUE(tail.ends_with("THE END"));
  EXPECT_EQ(ok("readLogTail", R"({"path":)" + quoted(log) + R"(,"maxBytes":7})"), R"("THE END")");
  // A null maxBytes falls back to the default, so the answer is 65,536 bytes plus the two quotes
  // of the JSON string.
  EXPECT_EQ(ok("readLogTail", R"({"path":)" + quoted(log) + R"(,"maxBytes":null})").size(),
            65536u + 2);

  // A real file inside the data folder but outside logs is still refused, so the check is on
  // location and not only on existence.
  const std::filesystem::path outside = data_dir() / "policy.json";
  write_file(outside, "{}");
  EXPECT_EQ(
      err("readLogTail", R"({"path":)" + quoted(outside) + "}"),
      R"({"code":"LOG_READ","message":"cannot read the worker log: log file must be inside the app logs folder"})");
  // A missing file inside logs also ends in LOG_READ.
  EXPECT_EQ(
      err_code("readLogTail", R"({"path":)" + quoted(data_dir() / "logs" / "missing.log") + "}"),
      "LOG_READ");
}

TEST_F(Dispatch, ReadRecoveryCode) {
  const std::filesystem::path file = data_dir() / "recovery-code";
  // No file at all answers null, not an error.
  EXPECT_EQ(ok("readRecoveryCode"), "null");
  write_file(file, " \t\r\n ");
  EXPECT_EQ(ok("readRecoveryCode"), "null");
  // Leading and trailing whitespace is trimmed, including the non-breaking space and the line
  // ending.
  write_file(file, "\u00a0 word-word-word \r\n");
  EXPECT_EQ(ok("readRecoveryCode"), R"("word-word-word")");
  // Bytes that are not valid UTF-8 make the read fail with RECOVERY_CODE_READ.
  write_file(file, "bad \xff bytes");
  json error = json::parse(err("readRecoveryCode"));
  EXPECT_EQ(error["code"], "RECOVERY_CODE_READ");
  EXPECT_TRUE(
      error["message"].get<std::string>().starts_with("cannot read the wallet recovery code: "));
  std::filesystem::remove(file);
  // A directory in the file's place is refused with the same code.
  std::filesystem::create_directories(file);
  EXPECT_EQ(err_code("readRecoveryCode"), "RECOVERY_CODE_READ");
}

#ifndef _WIN32
// A pipe or a device where the data folder keeps a file is refused at once with the command's
// own error, instead of waiting for a writer while every later command waits too. (Windows puts
// neither in a folder; a folder in a file's place is refused above.)
TEST_F(Dispatch, APipeOrADeviceInAFilesPlaceIsRefusedAtOnce) {
  // Builds the exact error expected for a path that is not a regular file: the command's code,
  // then its lead-in followed by a fixed suffix.
  const auto not_a_file = [&](const std::string& code, const std::string& lead_in) {
    return json{{"code", code}, {"message", lead_in + ": not a regular file"}}.dump();
  };
  const std::string policy = (data_dir() / "policy.json").string();
  // Each row names the file that is swapped out, the command that reads it and its exact answer;
  // spawnSidecar reads the policy as well, so it fails the same way.
  const struct {
    std::string file;
    std::string command;
    std::string args;
    std::string answer;
  } cases[] = {
      {"policy.json", "loadPolicy", "{}", not_a_file("POLICY_INVALID", "cannot read " + policy)},
      {"policy.json", "spawnSidecar", R"({"env":{}})",
       not_a_file("POLICY_INVALID", "cannot read " + policy)},
      {"recovery-code", "readRecoveryCode", "{}",
       not_a_file("RECOVERY_CODE_READ", "cannot read the wallet recovery code")},
  };
  // Two ways to put something other than a regular file in place: a named pipe, and a symbolic
  // link to /dev/null, which resolves to a character device.
  const std::function<bool(const std::filesystem::path&)> kinds[] = {
      [](const std::filesystem::path& at) { return ::mkfifo(at.c_str(), 0600) == 0; },
      [](const std::filesystem::path& at) { return ::symlink("/dev/null", at.c_str()) == 0; },
  };
  // The folder must exist before mkfifo or symlink can create an entry in it.
  std::filesystem::create_directories(data_dir());
  for (const auto& c : cases) {
    for (std::size_t kind = 0; kind < std::size(kinds); ++kind) {
      const std::filesystem::path at = data_dir() / c.file;
      SCOPED_TRACE(c.command + " with " + (kind == 0 ? "a pipe" : "a device") + " at " + c.file);
      // Clears what the previous round left, since both creating calls fail if the path already
      // exists.
      std::filesystem::remove(at);
      ASSERT_TRUE(kinds[kind](at));
      // The promise is shared with the caller thread, so it stays alive even when this test stops
      // waiting.
      auto answered = std::make_shared<std::promise<Answer>>();
      auto answer = answered->get_future();
      // The command runs on its own thread, so a blocked open shows as a timeout here instead of
      // hanging the test.
      std::thread caller([&, answered] { answered->set_value(call(c.command, c.args)); });
      // Ten seconds is the limit for the refusal; past it the test records a failure and then
      // releases the caller so that it can still be joined.
      if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << c.command << " still waits after 10 s";
        // A writer that comes and goes ends the wait: the command then reads nothing.
        const int writer = ::open(at.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
      }
      // Joining before reading the future makes sure the caller has finished before the next round
      // reuses the path.
      caller.join();
      const Answer got = answer.get();
      EXPECT_FALSE(got.ok);
      // The answer must be the command's own error, not a generic one.
      EXPECT_EQ(got.json, c.answer);
      std::filesystem::remove(at);
    }
  }
}
#endif

TEST_F(Dispatch, DataFolderThatCannotBeCreated) {
  write_file(dir_.path() / "file", "x");
  // A regular file where a parent folder should be makes the data folder impossible to create.
  state_ = std::make_unique<app::AppState>(dir_.path() / "file" / "NURV", std::nullopt, false);
  json error = json::parse(err("spawnSidecar", R"({"env":{}})"));
  // spawnSidecar tries to lay out the data folder and reports the failure as DATA_DIR.
  EXPECT_EQ(error["code"], "DATA_DIR");
  EXPECT_TRUE(error["message"].get<std::string>().starts_with("cannot create data dir: ")) << error;
  // savePolicy fails too, but under its own code, POLICY_INVALID.
  EXPECT_EQ(err_code("savePolicy", R"({"policy":{}})"), "POLICY_INVALID");
}

// --- without a worker ------------------------------------------------------------------------

TEST_F(Dispatch, WithoutASupervisor) {
  // No handle, a null handle and a handle that never existed all get the no-worker answers:
  // control commands succeed with null and revoke refuses.
  for (std::string_view args : {"{}", R"({"handle":null})", R"({"handle":"sidecar-999999"})"}) {
    EXPECT_EQ(ok("coreStatus", args), "null") << args;
    // sidecarStatus answers with the DOWN view rather than null.
    EXPECT_EQ(ok("sidecarStatus", args), kDownView) << args;
    EXPECT_EQ(ok("pauseSidecar", args), "null") << args;
    EXPECT_EQ(ok("resumeSidecar", args), "null") << args;
    EXPECT_EQ(ok("killSidecar", args), "null") << args;
    EXPECT_EQ(err("revokeWorker", args), kRevokeNoSession) << args;
  }
  EXPECT_EQ(err("workerChat", R"({"messages":[{"role":"user","content":"hi"}]})"),
            R"({"code":"NO_SESSION","message":"Start the worker first."})");
  // The conversation's own rules are the worker's business: no worker, no session.
  EXPECT_EQ(err("workerChat", R"({"messages":[]})"),
            R"({"code":"NO_SESSION","message":"Start the worker first."})");
}

// --- setup -----------------------------------------------------------------------------------

TEST_F(Dispatch, SetupStatusBeforeAnyCheck) {
  // Before any check has run, the setup status is a fixed default: not running, phase checking,
  // every flag false and every size null.
  EXPECT_EQ(ok("workerSetupStatus"),
            R"({"running":false,"phase":"checking","message":"Checking this computer…",)"
            R"("downloadedBytes":null,"totalBytes":null,"error":null,"ollamaInstalled":false,)"
            R"("ollamaRunning":false,"modelInstalled":false,"ready":false,"ollamaPath":null})");
  // Cancelling when no setup is running is accepted and returns null.
  EXPECT_EQ(ok("cancelWorkerSetup"), "null");
}

TEST_F(Dispatch, SetupCheckStartAndCancel) {
  TempDir empty;
  // PATH points at an empty folder, so no runtime can be found on it.
  ScopedEnv path("PATH", empty.path().string());  // no runtime anywhere
  EXPECT_EQ(ok("checkWorkerSetup"),
            R"({"running":false,"phase":"required","message":"Ollama is not installed. NURV can )"
            R"(install it and download the QRB5 model for you.","downloadedBytes":null,)"
            R"("totalBytes":null,"error":null,"ollamaInstalled":false,"ollamaRunning":false,)"
            R"("modelInstalled":false,"ready":false,"ollamaPath":null})");

  // Without a runtime and without an installer for this system the run ends in an error.
  EXPECT_EQ(ok("startWorkerSetup"), "null");
  // Setup runs in the background; polling the status until running turns false waits for the run
  // to end.
  json status;
  EXPECT_TRUE(wait_until([&] {
    status = ok_json("workerSetupStatus");
    return status["running"] == false;
  }));
  // With nothing to install from, the run ends in phase error rather than ready.
  EXPECT_EQ(status["phase"], "error") << status;
  EXPECT_EQ(ok("cancelWorkerSetup"), "null");
}

}  // namespace
}  // namespace nurv::bridge::testing
