// The bridge-server test tool, driven over loopback HTTP as browser and black-box tests drive it.

#ifndef _WIN32
#include <signal.h>
#endif

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "assets/assets.hpp"
#include "bridge_fixture.hpp"
#include "platform/process.hpp"
#include "support/pipe_reader.hpp"
#include "test_os.hpp"

namespace nurv::bridge::testing {
namespace {

using nlohmann::json;
namespace os = nurv::test::os;

struct HttpReply {
  int status = 0;
  std::string body;
  bool stalled = false;  // a send or receive ran out of time
};

// Generous limits for the tool's start, its exit and what it writes: a stall fails the step that
// waits instead of holding the test until it is timed out. (A request's exchange is limited by
// the socket's own waits, os::kSendTimeLimit and os::kReceiveTimeLimit.)
constexpr std::chrono::seconds kStartLimit{60};
constexpr std::chrono::seconds kExitLimit{60};
constexpr std::chrono::seconds kOutputLimit{30};

// One request to 127.0.0.1:port; status 0, and a failure that names the step, when the exchange
// failed.
HttpReply exchange(std::uint16_t port, std::string_view method, std::string_view path,
                   std::string_view body) {
  const std::string step = std::string(method) + " " + std::string(path);
  const os::Socket fd = os::connect_loopback(port);
  if (fd == os::kNoSocket) {
    ADD_FAILURE() << step << ": cannot connect: " << os::last_error_text();
    return {};
  }
  std::string request = std::string(method) + " " + std::string(path) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Content-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                        std::string(body);
  HttpReply out;
  if (!os::send_all(fd, request)) {
    out.stalled = os::timed_out();
    ADD_FAILURE() << step << ": "
                  << (out.stalled ? "the tool took nothing in for " +
                                        std::to_string(os::kSendTimeLimit.count()) + " s"
                                  : "sending failed: " + os::last_error_text());
    os::close(fd);
    return out;
  }
  std::string reply;
  std::array<char, 8192> chunk;
  long got = 0;
  while ((got = os::receive_some(fd, chunk.data(), chunk.size())) > 0) {
    reply.append(chunk.data(), static_cast<std::size_t>(got));
  }
  if (got < 0) {
    out.stalled = os::timed_out();
    ADD_FAILURE() << step << ": "
                  << (out.stalled ? "the tool sent nothing for " +
                                        std::to_string(os::kReceiveTimeLimit.count()) + " s"
                                  : "receiving failed: " + os::last_error_text())
                  << " (after " << reply.size() << " bytes of the reply)";
  }
  os::close(fd);
  if (got < 0 || reply.size() < 12 || !reply.starts_with("HTTP/1.1 ")) return out;
  out.status = std::stoi(reply.substr(9, 3));
  std::size_t body_start = reply.find("\r\n\r\n");
  if (body_start != std::string::npos) out.body = reply.substr(body_start + 4);
  return out;
}

// The text read_in_background gives within `limit`; nothing when it did not come in time.
std::optional<std::string> read_within(std::shared_ptr<platform::PipeEnd> pipe, bool line,
                                       std::chrono::seconds limit) {
  auto text = nurv::testing::read_in_background(std::move(pipe), line);
  if (text.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return text.get();
}

class BridgeServer : public ::testing::Test {
 protected:
  // Starts the tool with the data folders under the test's own folder.
  void start(std::map<std::string, std::string> env = {}) {
    platform::ProcessSpec spec;
    spec.program = NURV_BRIDGE_SERVER;
    spec.env_overlay = {{"APPDATA", dir_.path().string()},
                        {"XDG_DATA_HOME", dir_.path().string()},
                        {"HOME", dir_.path().string()},
                        {"TARNEK_SIDECAR_BIN", NURV_TEST_WORKER}};
    for (auto& [key, value] : env) spec.env_overlay[key] = value;
    spec.stdin_mode = platform::Stdio::Null;
    spec.stdout_mode = platform::Stdio::Pipe;
    spec.stderr_mode = platform::Stdio::Pipe;
    auto process = platform::spawn_process(spec);
    ASSERT_TRUE(process.has_value()) << process.error().text;
    process_ = std::move(*process);
    stdout_ = std::make_shared<platform::PipeEnd>(*process_.take_stdout());
    stderr_ = std::make_shared<platform::PipeEnd>(*process_.take_stderr());
    const std::optional<std::string> line = read_within(stdout_, true, kStartLimit);
    ASSERT_TRUE(line.has_value()) << "start: the tool printed no line within "
                                  << kStartLimit.count() << " s";
    const std::string prefix = "bridge-server listening on http://127.0.0.1:";
    ASSERT_TRUE(line->starts_with(prefix)) << *line;
    port_ = static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size())));
    ASSERT_NE(port_, 0);
  }

  ~BridgeServer() override {
    if (process_.pid() != 0 && !exited_) {
      process_.kill();
      if (!exit_code_within(kExitLimit)) {
        ADD_FAILURE() << "the tool (pid " << process_.pid() << ") still runs " << kExitLimit.count()
                      << " s after it was killed";
      }
    }
  }

  // One request to the tool. Once an exchange has stalled, later ones fail at once: the tool
  // would not answer them either.
  HttpReply http(std::string_view method, std::string_view path, std::string_view body = "") {
    if (stalled_) {
      ADD_FAILURE() << method << " " << path << ": not sent, as an earlier exchange stalled";
      return {};
    }
    HttpReply reply = exchange(port_, method, path, body);
    stalled_ = reply.stalled;
    return reply;
  }

  json invoke(std::string_view body) {
    HttpReply reply = http("POST", "/invoke", body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::parse(reply.body, nullptr, false);
  }

  // The tool's exit code; -1, and a failure, when it did not end within kExitLimit.
  int wait_exit() {
    if (stalled_) {
      ADD_FAILURE() << "wait_exit: skipped, as an earlier exchange stalled";
      return -1;
    }
    const std::optional<int> code = exit_code_within(kExitLimit);
    if (!code) {
      ADD_FAILURE() << "wait_exit: the tool still runs after " << kExitLimit.count() << " s";
      return -1;
    }
    return *code;
  }

  // What the tool wrote to its standard error from now until the pipe's end (once the tool
  // ended), for at most kOutputLimit.
  std::string rest_of_stderr() {
    if (!exited_) {
      ADD_FAILURE() << "rest_of_stderr: skipped, as the tool has not ended";
      return {};
    }
    const std::optional<std::string> rest = read_within(stderr_, false, kOutputLimit);
    if (!rest) {
      ADD_FAILURE() << "rest_of_stderr: the tool's standard error did not end within "
                    << kOutputLimit.count() << " s";
      return {};
    }
    return *rest;
  }

  TempDir dir_;
  platform::Process process_;
  std::shared_ptr<platform::PipeEnd> stdout_, stderr_;
  std::uint16_t port_ = 0;
  bool exited_ = false;
  bool stalled_ = false;

 private:
  // The exit code once the tool ended, or nothing when it still runs after `limit`.
  std::optional<int> exit_code_within(std::chrono::seconds limit) {
    std::optional<int> code;
    wait_until(
        [&] {
          auto status = process_.try_wait();
          if (status && !*status) return false;  // still running
          code = status ? (*status)->code : -1;
          return true;
        },
        limit);
    if (code) exited_ = true;
    return code;
  }
};

TEST_F(BridgeServer, InvokesCommandsAndQuits) {
  ASSERT_NO_FATAL_FAILURE(start());
  json data_dir = invoke(R"({"cmd":"dataDir"})");
  ASSERT_TRUE(data_dir.contains("ok")) << data_dir;
  EXPECT_TRUE(data_dir["ok"].get<std::string>().starts_with(dir_.path().string())) << data_dir;
  // The start-up laid the data folder out.
  EXPECT_TRUE(std::filesystem::is_directory(
      std::filesystem::path(data_dir["ok"].get<std::string>()) / "logs"));

  EXPECT_EQ(invoke(R"({"cmd":"coreStatus","args":{"handle":null}})"),
            json::parse(R"({"ok":null})"));
  EXPECT_EQ(invoke(R"({"cmd":"nope"})"), json::parse(R"({"err":"command nope not found"})"));
  EXPECT_EQ(invoke(R"({"cmd":"revokeWorker"})")["err"]["code"], "REVOKE_NO_SESSION");
  EXPECT_EQ(invoke(R"({"cmd":"workerChat","args":{"messages":[{"role":"user","content":"x"}]}})"),
            json::parse(R"({"err":{"code":"NO_SESSION","message":"Start the worker first."}})"));

  EXPECT_EQ(http("GET", "/nope.js").status, 404);
  EXPECT_EQ(http("POST", "/invoke", "not json").status, 400);

  EXPECT_EQ(http("POST", "/quit").status, 200);
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_EQ(rest_of_stderr(), "");  // no warning, no layout failure
}

TEST_F(BridgeServer, DeepOrRepeatedRequestPartsAreRefusedAndTheServerLivesOn) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // The request is read by the program's strict reader: too deep anywhere in it, or a part given
  // twice, and the body is refused.
  for (const std::string& body : {R"({"cmd":"savePolicy","args":{"policy":)" + deep + "}}",
                                  R"({"cmd":"dataDir","x":)" + deep + "}",
                                  std::string(R"({"cmd":"dataDir","cmd":"loadPolicy"})")}) {
    const HttpReply reply = http("POST", "/invoke", body);
    EXPECT_EQ(reply.status, 400) << body.substr(0, 40);
    EXPECT_TRUE(reply.body.find("recursion limit exceeded") != std::string::npos ||
                reply.body.find("duplicate field `cmd`") != std::string::npos)
        << reply.body;
  }
  EXPECT_TRUE(invoke(R"({"cmd":"dataDir","args":null})").contains("ok"));
  EXPECT_EQ(http("POST", "/quit").status, 200);
  EXPECT_EQ(wait_exit(), 0);
}

TEST_F(BridgeServer, ServesTheEmbeddedPage) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The embedded page, with the entry point that reaches /invoke ahead of the page's script.
  for (const char* entry : {"/", "/index.html"}) {
    HttpReply page = http("GET", entry);
    EXPECT_EQ(page.status, 200) << entry;
    std::size_t invoke_point = page.body.find("window.__NURV__");
    EXPECT_NE(invoke_point, std::string::npos) << entry;
    EXPECT_LT(invoke_point, page.body.find("<script type=\"module\"")) << entry;
  }
  for (const auto& entry : nurv::assets::table()) {
    if (entry.path == "/index.html") continue;
    HttpReply file = http("GET", entry.path);
    EXPECT_EQ(file.status, 200) << entry.path;
    EXPECT_EQ(file.body, nurv::assets::lookup(entry.path).value()) << entry.path;
  }
  EXPECT_EQ(http("POST", "/quit").status, 200);
  EXPECT_EQ(wait_exit(), 0);
}

#ifdef _WIN32
// The tool's own stop requests are console control events there, and the tool runs without a
// console that this test could share.
constexpr const char* kNoConsoleEvents =
    "a console control event reaches only processes sharing a console, and the tool is started "
    "without one";
#endif

TEST_F(BridgeServer, TerminationStopsTheWorkerAndExitsCleanly) {
#ifdef _WIN32
  GTEST_SKIP() << kNoConsoleEvents;
#else
  ASSERT_NO_FATAL_FAILURE(start());
  json spawned = invoke(R"({"cmd":"spawnSidecar","args":{"env":{}}})");
  ASSERT_TRUE(spawned.contains("ok")) << spawned;
  json status;
  ASSERT_TRUE(wait_until([&] {
    status = invoke(R"({"cmd":"coreStatus"})")["ok"];
    return status.is_object() && status["state"] == "RUNNING";
  }));
  const auto worker = status["pid"].get<std::uint32_t>();

  // A chat runs beside the synchronous commands.
  json chat = invoke(R"({"cmd":"workerChat","args":{"messages":[{"role":"user","content":"x"}]}})");
  EXPECT_EQ(chat["ok"]["limit"], 10) << chat;

  ASSERT_EQ(::kill(static_cast<pid_t>(process_.pid()), SIGTERM), 0);
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_TRUE(wait_until([&] { return !os::process_running(worker); }));
#endif
}

TEST_F(BridgeServer, StartUpWarningsGoToStandardErrorAndStartUpGoesOn) {
  // Neither data folder can be created: the copy fails (warning, previous product's folder) and
  // so does the layout; the bridge answers all the same.
  write_file(dir_.path() / "blocked", "a file, not a folder");
  const std::string blocked = (dir_.path() / "blocked").string();
  ASSERT_NO_FATAL_FAILURE(start({{"XDG_DATA_HOME", blocked}, {"APPDATA", blocked}}));
  json status = invoke(R"({"cmd":"dataDirStatus"})")["ok"];
  EXPECT_EQ(status["legacyFallback"], true) << status;
  EXPECT_EQ(status["path"], (dir_.path() / "blocked" / "Tarnek").string());
  EXPECT_EQ(invoke(R"({"cmd":"spawnSidecar","args":{"env":{}}})")["err"]["code"], "DATA_DIR");

  EXPECT_EQ(http("POST", "/quit").status, 200);
  EXPECT_EQ(wait_exit(), 0);
  const std::string err = rest_of_stderr();
  EXPECT_TRUE(err.starts_with("[nurv] " + status["warning"].get<std::string>() + "\n")) << err;
  EXPECT_NE(err.find("\n[nurv] cannot create data dir: "), std::string::npos) << err;
}

TEST_F(BridgeServer, InterruptExitsCleanly) {
#ifdef _WIN32
  GTEST_SKIP() << kNoConsoleEvents;
#else
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(::kill(static_cast<pid_t>(process_.pid()), SIGINT), 0);
  EXPECT_EQ(wait_exit(), 0);
#endif
}

}  // namespace
}  // namespace nurv::bridge::testing
