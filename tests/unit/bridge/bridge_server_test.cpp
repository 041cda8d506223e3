// The bridge-server test tool, driven over loopback HTTP as browser and black-box tests drive it.

#ifndef _WIN32
#include <signal.h>
#endif

#include <array>
#include <span>

#include "assets/assets.hpp"
#include "bridge_fixture.hpp"
#include "platform/process.hpp"
#include "test_os.hpp"

namespace nurv::bridge::testing {
namespace {

using nlohmann::json;
namespace os = nurv::test::os;

struct HttpReply {
  int status = 0;
  std::string body;
};

// One request to 127.0.0.1:port; status 0 when the exchange failed.
HttpReply http(std::uint16_t port, std::string_view method, std::string_view path,
               std::string_view body = "") {
  const os::Socket fd = os::connect_loopback(port);
  if (fd == os::kNoSocket) return {};
  std::string request = std::string(method) + " " + std::string(path) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Content-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                        std::string(body);
  os::send_all(fd, request);
  std::string reply;
  std::array<char, 8192> chunk;
  for (long got; (got = os::receive_some(fd, chunk.data(), chunk.size())) > 0;) {
    reply.append(chunk.data(), static_cast<std::size_t>(got));
  }
  os::close(fd);
  HttpReply out;
  if (reply.size() < 12 || !reply.starts_with("HTTP/1.1 ")) return out;
  out.status = std::stoi(reply.substr(9, 3));
  std::size_t body_start = reply.find("\r\n\r\n");
  if (body_start != std::string::npos) out.body = reply.substr(body_start + 4);
  return out;
}

std::string read_line(platform::PipeEnd& pipe) {
  std::string line;
  char c = 0;
  std::array<char, 1> buffer;
  while (true) {
    auto got = pipe.read(std::span<char>(buffer));
    if (!got || *got == 0) break;
    c = buffer[0];
    if (c == '\n') break;
    line += c;
  }
  return line;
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
    stdout_ = process_.take_stdout();
    stderr_ = process_.take_stderr();
    std::string line = read_line(*stdout_);
    const std::string prefix = "bridge-server listening on http://127.0.0.1:";
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
    ASSERT_NE(port_, 0);
  }

  ~BridgeServer() override {
    if (process_.pid() != 0 && !exited_) {
      process_.kill();
      (void)process_.wait();
    }
  }

  json invoke(std::string_view body) {
    HttpReply reply = http(port_, "POST", "/invoke", body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::parse(reply.body, nullptr, false);
  }

  int wait_exit() {
    auto status = process_.wait();
    exited_ = true;
    return status ? status->code : -1;
  }

  std::string rest_of_stderr() {
    std::string out;
    std::array<char, 4096> buffer;
    while (true) {
      auto got = stderr_->read(std::span<char>(buffer));
      if (!got || *got == 0) break;
      out.append(buffer.data(), *got);
    }
    return out;
  }

  TempDir dir_;
  platform::Process process_;
  std::optional<platform::PipeEnd> stdout_, stderr_;
  std::uint16_t port_ = 0;
  bool exited_ = false;
};

TEST_F(BridgeServer, InvokesCommandsAndQuits) {
  start();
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

  EXPECT_EQ(http(port_, "GET", "/nope.js").status, 404);
  EXPECT_EQ(http(port_, "POST", "/invoke", "not json").status, 400);

  EXPECT_EQ(http(port_, "POST", "/quit").status, 200);
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_EQ(rest_of_stderr(), "");  // no warning, no layout failure
}

TEST_F(BridgeServer, ServesTheEmbeddedPage) {
  start();
  // The embedded page, with the entry point that reaches /invoke ahead of the page's script.
  for (const char* entry : {"/", "/index.html"}) {
    HttpReply page = http(port_, "GET", entry);
    EXPECT_EQ(page.status, 200) << entry;
    std::size_t invoke_point = page.body.find("window.__NURV__");
    EXPECT_NE(invoke_point, std::string::npos) << entry;
    EXPECT_LT(invoke_point, page.body.find("<script type=\"module\"")) << entry;
  }
  for (const auto& entry : nurv::assets::table()) {
    if (entry.path == "/index.html") continue;
    HttpReply file = http(port_, "GET", entry.path);
    EXPECT_EQ(file.status, 200) << entry.path;
    EXPECT_EQ(file.body, nurv::assets::lookup(entry.path).value()) << entry.path;
  }
  EXPECT_EQ(http(port_, "POST", "/quit").status, 200);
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
  start();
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
  start({{"XDG_DATA_HOME", blocked}, {"APPDATA", blocked}});
  json status = invoke(R"({"cmd":"dataDirStatus"})")["ok"];
  EXPECT_EQ(status["legacyFallback"], true) << status;
  EXPECT_EQ(status["path"], (dir_.path() / "blocked" / "Tarnek").string());
  EXPECT_EQ(invoke(R"({"cmd":"spawnSidecar","args":{"env":{}}})")["err"]["code"], "DATA_DIR");

  EXPECT_EQ(http(port_, "POST", "/quit").status, 200);
  EXPECT_EQ(wait_exit(), 0);
  const std::string err = rest_of_stderr();
  EXPECT_TRUE(err.starts_with("[nurv] " + status["warning"].get<std::string>() + "\n")) << err;
  EXPECT_NE(err.find("\n[nurv] cannot create data dir: "), std::string::npos) << err;
}

TEST_F(BridgeServer, InterruptExitsCleanly) {
#ifdef _WIN32
  GTEST_SKIP() << kNoConsoleEvents;
#else
  start();
  ASSERT_EQ(::kill(static_cast<pid_t>(process_.pid()), SIGINT), 0);
  EXPECT_EQ(wait_exit(), 0);
#endif
}

}  // namespace
}  // namespace nurv::bridge::testing
