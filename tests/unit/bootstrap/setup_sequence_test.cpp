/*
 * Drives the whole setup sequence through the harness. Each test sets up a computer: the runtime
 * present or missing, a cached installer, a release server, and environment variables read by the
 * runtime and installer that setup runs. It then runs setup to its end and compares the statuses
 * published, in order, with the expected phases and messages. Faults come from TestRuntimeOptions
 * (stalls, cuts, silent targets, error statuses) and from the shared spawn_server and observer
 * hooks, which let a test act at the very moment a server is spawned or a phase is entered.
 * Several tests read the server slot under server_mutex to show that shutdown stops the server
 * setup started, even when the two race. Multi-case tests reset the harness between cases so each
 * run starts from an empty log.
 */
#include "bootstrap/setup_sequence.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <future>

#include "bootstrap/detection.hpp"
#include "setup_harness.hpp"

namespace nurv::testing {
namespace {

using Phases = std::vector<SetupPhase>;
using P = SetupPhase;

constexpr const char* checking_for = "Checking for Ollama\u2026";
constexpr const char* not_installed =
    "Ollama is not installed. NURV can install it and download the QRB5 model for you.";
constexpr const char* complete = "Setup complete. Ollama and the QRB5 model are ready.";

// Returns default runtime options except for the list of models the runtime reports as installed.
test::TestRuntimeOptions with_models(std::vector<std::string> models) {
  test::TestRuntimeOptions options;
  options.models = std::move(models);
  return options;
}

// Reads a whole file in binary mode so installer contents compare byte for byte; a file that
// cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A run that finished well: not running, phase Ready with the completion text, no byte counters or
// error left over, all four flags true, and the path where the executable was found.
void expect_complete(const SetupStatus& status, const fs::path& ollama) {
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.phase, P::Ready);
  EXPECT_EQ(status.message, complete);
  EXPECT_EQ(status.downloaded_bytes, std::nullopt);
  EXPECT_EQ(status.total_bytes, std::nullopt);
  EXPECT_EQ(status.error, std::nullopt);
  EXPECT_TRUE(status.ollama_installed && status.ollama_running && status.model_installed &&
              status.ready);
  EXPECT_EQ(status.ollama_path, ollama.string());
}

// A failed run carries the same failure text in both message and error.
void expect_failed(const SetupStatus& status, const std::string& text) {
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.phase, P::Error);
  EXPECT_EQ(status.message, text);
  EXPECT_EQ(status.error, text);
}

using SetupSequence = SetupHarness;

TEST_F(SetupSequence, EverythingReadyNeedsNoDownloadProcessOrPull) {
  place_fake_ollama();
  auto& runtime = run_runtime(with_models({"qrb5"}));
  // The runtime already answers and lists the model, so the run only checks before closing with
  // the completion text.
  expect_complete(run_to_end(), bin_dir() / kOllamaFile);
  EXPECT_EQ(steps(), (std::vector<Step>{
                         {P::Checking, checking_for, true},
                         {P::Ready, "Ollama and the QRB5 model are ready on this computer.", true},
                         {P::Ready, complete, false},
                     }));
  // No pull request may reach the runtime, and no server was spawned, so the slot stays empty.
  for (const auto& request : runtime.requests()) EXPECT_NE(request, "POST /api/pull");
  EXPECT_FALSE(shared_->server_child.has_value());
}

TEST_F(SetupSequence, ComputerWithoutRuntimeGoesThroughEveryPhase) {
  auto& download = run_download();
  // With an empty list, the runtime that setup later starts reports no model, so the run goes on
  // to the pull.
  set_env("NURV_TEST_RUNTIME_MODELS", "");
  expect_complete(run_to_end(), bin_dir() / kOllamaFile);
  // The full path: nothing on disk leads through download, checksum, install, server start and
  // pull.
  EXPECT_EQ(phases(), (Phases{P::Checking, P::Required, P::Downloading, P::Verifying, P::Installing,
                              P::Starting, P::Pulling, P::Ready}));
  const auto all = steps();
  const auto message_seen = [&](const std::string& message) {
    return std::any_of(all.begin(), all.end(), [&](const Step& s) { return s.message == message; });
  };
  EXPECT_TRUE(message_seen(not_installed));
  EXPECT_TRUE(message_seen("Downloading Ollama (about 1.8 GB). Keep this window open\u2026"));
  EXPECT_TRUE(message_seen("Verifying the Ollama installer checksum\u2026"));
  EXPECT_TRUE(message_seen("Installing Ollama\u2026"));
  EXPECT_TRUE(message_seen("Starting the local Ollama server\u2026"));
  EXPECT_TRUE(message_seen("Downloading the QRB5 model\u2026"));
  EXPECT_TRUE(message_seen("pulling manifest\u2026"));
  EXPECT_TRUE(message_seen("pulling 6a0746a1ec1a\u2026"));
  EXPECT_TRUE(message_seen("success\u2026"));

  // The download counted every byte of the stated length; the pull reported the layer's size.
  const auto size = fs::file_size(NURV_TEST_INSTALLER);
  std::optional<SetupStatus> last_download, last_pull;
  for (const auto& record : records()) {
    if (record.phase == P::Downloading) last_download = record;
    if (record.phase == P::Pulling) last_pull = record;
  }
  // Keeps the last record of each phase; both phases must have published at least once.
  ASSERT_TRUE(last_download && last_pull);
  EXPECT_EQ(last_download->downloaded_bytes, size);
  EXPECT_EQ(last_download->total_bytes, size);
  EXPECT_EQ(last_pull->downloaded_bytes, 4'920'734'272u);
  EXPECT_EQ(last_pull->total_bytes, 4'920'734'272u);

  EXPECT_EQ(read_file(installer_path()), read_file(NURV_TEST_INSTALLER));
  // The installer that setup runs writes the arguments it got to this file, one per line, so the
  // silent-install switches are checked here.
  EXPECT_EQ(read_file(bin_dir() / "installer-args.txt"),
            "/VERYSILENT\n/NORESTART\n/SUPPRESSMSGBOXES\n");
  // Exactly one download request was made, and it carried this user agent.
  EXPECT_EQ(download.user_agents(), std::vector<std::string>{"NURV-Worker/0.1.0"});
  // Setup spawned the server itself, so it sits in the slot until shutdown.
  EXPECT_TRUE(shared_->server_child.has_value());

  // Shutdown stops the server that setup started and waits for it.
  manager().shutdown();
  EXPECT_FALSE(shared_->server_child.has_value());
  EXPECT_FALSE(ollama_server_running(config_));
}

TEST_F(SetupSequence, MatchingCachedInstallerIsReusedWithoutDownloading) {
  fs::create_directories(installer_path().parent_path());
  // The cached copy matches the expected digest, so no Downloading phase appears; no release
  // server runs, so any download attempt would fail the test.
  fs::copy_file(NURV_TEST_INSTALLER, installer_path());
  run_runtime(with_models({"qrb5:latest"}));  // answers by itself after the installation
  expect_complete(run_to_end(), bin_dir() / kOllamaFile);
  // No Starting or Pulling: once installed, the runtime answers and lists the model.
  EXPECT_EQ(phases(), (Phases{P::Checking, P::Required, P::Verifying, P::Installing, P::Ready}));
  EXPECT_FALSE(shared_->server_child.has_value());
}

TEST_F(SetupSequence, MismatchingCachedInstallerIsDeletedAndDownloadedAgain) {
  fs::create_directories(installer_path().parent_path());
  // A leftover file with other contents fails the checksum and must be replaced by a fresh
  // download.
  std::ofstream(installer_path()) << "left over from an older run";
  run_download();
  run_runtime(with_models({"qrb5"}));
  expect_complete(run_to_end(), bin_dir() / kOllamaFile);
  EXPECT_EQ(phases(), (Phases{P::Checking, P::Required, P::Downloading, P::Verifying, P::Installing,
                              P::Ready}));
  EXPECT_EQ(read_file(installer_path()), read_file(NURV_TEST_INSTALLER));
}

TEST_F(SetupSequence, DownloadWithoutStatedLengthAssumesTheInstallerSize) {
  test::TestRuntimeOptions chunked;
  // Without a stated length, each Downloading record carries one assumed total, while the count
  // still rises from zero to the real file size.
  chunked.download_states_length = false;
  run_download(chunked);
  run_runtime(with_models({"qrb5"}));
  expect_complete(run_to_end(), bin_dir() / kOllamaFile);
  std::vector<std::uint64_t> counts;
  for (const auto& record : records()) {
    if (record.phase != P::Downloading || !record.total_bytes) continue;
    EXPECT_EQ(record.total_bytes, 1'857'663'944u);
    counts.push_back(*record.downloaded_bytes);
  }
  // More than two records show progress in between: counts start at zero, never fall, and end at
  // the exact file size.
  ASSERT_GT(counts.size(), 2u);
  EXPECT_EQ(counts.front(), 0u);
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
  EXPECT_EQ(counts.back(), fs::file_size(NURV_TEST_INSTALLER));
}

TEST_F(SetupSequence, CancelDuringDownloadLeavesThePartialFileAndTheNextRunStartsOver) {
  const auto big = root_ / "big-installer";
  {
    std::ofstream out(big, std::ios::binary);
    // 4 << 20 is 4,194,304 bytes; served in delayed pieces, the download is still under way when
    // the cancel arrives.
    out << std::string(4 << 20, 'x');
  }
  test::TestRuntimeOptions slow;
  slow.download_file = big;
  slow.download_piece_delay = std::chrono::milliseconds(25);
  run_download(slow);
  ASSERT_TRUE(manager().start());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits for the first counted bytes so the cancel lands mid-download; the 60-second deadline
  // keeps a stuck run from hanging the test.
  while (manager().status().downloaded_bytes.value_or(0) == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  manager().cancel();
  // Until the download notices the request (at its next piece), the phase stays and the
  // message says so; a slow test thread may only see the end, checked below.
  const auto canceling = manager().status();
  if (canceling.phase != P::Error) {
    EXPECT_EQ(canceling.message, "Canceling setup\u2026");
    EXPECT_EQ(canceling.phase, P::Downloading);
  }
  wait_idle();
  // The canceled download leaves a partial file, larger than zero and smaller than its source.
  expect_failed(manager().status(), "Setup was canceled.");
  ASSERT_TRUE(fs::exists(installer_path()));
  EXPECT_GT(fs::file_size(installer_path()), 0u);
  EXPECT_LT(fs::file_size(installer_path()), fs::file_size(big));

  // A fresh release server; the partial file does not match, so it is fetched again.
  download_.reset();
  run_download();
  run_runtime(with_models({"qrb5"}));
  manager_.reset();
  records_.clear();
  expect_complete(run_to_end(), bin_dir() / kOllamaFile);
  EXPECT_EQ(read_file(installer_path()), read_file(NURV_TEST_INSTALLER));
}

TEST_F(SetupSequence, WrongOrMissingChecksumNeverRunsTheInstaller) {
  // Both a wrong 64-character digest and an empty configured one must stop the run at
  // verification; the message quotes the configured value and the real digest.
  for (const std::string& expected : {std::string(64, 'A'), std::string()}) {
    config_.expected_installer_sha256 = expected;
    manager_.reset();
    run_download();
    expect_failed(run_to_end(), "The Ollama installer checksum did not match. Expected " +
                                    expected + ", got " + installer_digest_ + ".");
    EXPECT_EQ(phases().back(), P::Error);
    EXPECT_TRUE(fs::exists(installer_path()));
    // The downloaded file is kept, but the missing argument file shows the installer never ran.
    EXPECT_FALSE(fs::exists(bin_dir() / "installer-args.txt"));
  }
}

TEST_F(SetupSequence, InstallerExitCodeIsReported) {
  run_download();
  // The installer that setup runs exits with code 1, and the run reports it.
  set_env("NURV_TEST_INSTALLER_EXIT", "1");
  expect_failed(run_to_end(), "The Ollama installer exited with code 1.");
  EXPECT_EQ(phases(), (Phases{P::Checking, P::Required, P::Downloading, P::Verifying, P::Installing,
                              P::Error}));
}

// Exit codes print as signed 32-bit values: 0xC0000135 is 3,221,225,781 unsigned, and minus 2^32
// gives -1,073,741,515; 0xFFFFFFFF gives -1.
TEST(InstallerExitFailure, CodesOf2To31AndMoreAreNegative) {
  EXPECT_EQ(installer_exit_failure(1), "The Ollama installer exited with code 1.");
  EXPECT_EQ(installer_exit_failure(static_cast<std::int32_t>(0xC0000135u)),
            "The Ollama installer exited with code -1073741515.");
  EXPECT_EQ(installer_exit_failure(static_cast<std::int32_t>(0xFFFFFFFFu)),
            "The Ollama installer exited with code -1.");
}

TEST_F(SetupSequence, InstalledButExecutableNeverAppears) {
  run_download();
  // The installer succeeds but places no executable; a 300 ms executable_wait keeps the failure
  // quick.
  set_env("NURV_TEST_INSTALLER_PLACE", "0");
  config_.executable_wait = std::chrono::milliseconds(300);
#ifdef _WIN32
  expect_failed(run_to_end(),
                "Ollama was installed, but ollama.exe could not be found. Restart Windows and try "
                "Check again.");
#else
  expect_failed(run_to_end(),
                "Ollama was installed, but ollama could not be found. Restart your computer and "
                "try Check again.");
#endif
}

TEST_F(SetupSequence, ServerThatNeverAnswersStaysInTheSlotUntilShutdown) {
  place_test_ollama();
  // The runtime that setup spawns never answers; server_wait of 800 ms bounds the wait, and the
  // run fails with the child still in the slot.
  mute_runtime(true);
  config_.server_wait = std::chrono::milliseconds(800);
  expect_failed(run_to_end(), "Ollama did not start listening on 127.0.0.1:" +
                                  std::to_string(port_) + ". Try again, or start Ollama manually.");
  EXPECT_EQ(phases(), (Phases{P::Checking, P::Required, P::Starting, P::Error}));
  // The second step is the Required record, which saw the executable but no answering server.
  EXPECT_EQ(steps()[1].message,
            "Ollama is installed but not running. Finish setup to start it and get the QRB5 "
            "model.");
  ASSERT_TRUE(shared_->server_child.has_value());
  const auto pid = shared_->server_child->pid();
  manager().shutdown();
  EXPECT_FALSE(shared_->server_child.has_value());
  EXPECT_FALSE(test::os::process_running(pid)) << "server process still exists";
}

TEST_F(SetupSequence, AServerStartedAfterShutdownIsStoppedAtOnce) {
  place_test_ollama();
  // The pid file lets the test find a server that started despite the cancel.
  const fs::path pid_file = root_ / "server.pid";
  set_env("NURV_TEST_RUNTIME_PID_FILE", pid_file.string());
  manager();
  // The exit hook's shutdown comes in just as the sequence goes to start the server.
  shared_->observer = [this, record = shared_->observer](const SetupStatus& status) {
    record(status);
    if (status.phase == P::Starting) manager_->shutdown();
  };
  bool spawned = false;
  // Records whether a spawn happened; a run canceled before it must never reach this hook.
  shared_->spawn_server = [&](const platform::ProcessSpec& spec) {
    spawned = true;
    return spawn_runtime(spec);
  };
  expect_failed(run_to_end(), "Setup was canceled.");
  EXPECT_FALSE(spawned) << "started although the cancel came before the start";
  {
    // The slot is read under server_mutex, the lock that guards it in the other tests too.
    auto guard = lock(shared_->server_mutex);
    EXPECT_FALSE(shared_->server_child.has_value()) << "kept after the shutdown emptied the slot";
  }
  // If the server did get started, it must already have been stopped.
  if (fs::exists(pid_file)) {  // the server got as far as writing its id
    EXPECT_FALSE(
        test::os::process_running(static_cast<std::uint32_t>(std::stoul(read_file(pid_file)))));
  }
}

TEST_F(SetupSequence, AQuitJustAsTheServerStartsFindsItAndStopsIt) {
  place_test_ollama();
  mute_runtime(true);  // the sequence keeps waiting for it to answer
  manager();
  std::promise<std::uint32_t> started;
  bool outlived = false;
  // At the spawn itself, wherever the sequence does it, not at a point placed after it.
  shared_->spawn_server = [&](const platform::ProcessSpec& spec) {
    // A failed spawn is returned unchanged, with no quit simulated.
    auto server = spawn_runtime(spec);
    if (!server) return server;
    const auto pid = server->pid();
    // The program quits at this moment: the exit hook's shutdown runs on another thread, and
    // the program ends as soon as it returns. A shutdown that can take the slot now returns
    // at once, and nothing stops this server any more.
    std::thread([&] {
      // The race exists only while the slot lock is free at this moment; the lock is dropped again
      // before shutdown so shutdown can take it.
      std::unique_lock slot(shared_->server_mutex, std::try_to_lock);
      if (!slot.owns_lock()) return;  // a shutdown waits until the server is in the slot
      slot.unlock();
      manager_->shutdown();
      try {
        outlived = test::os::process_running(pid);
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
    }).join();
    // Hands the pid to the test thread, which checks the process again after its own shutdown.
    started.set_value(pid);
    return server;
  };
  ASSERT_TRUE(manager().start());
  auto server = started.get_future();
  ASSERT_EQ(server.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto pid = server.get();
  manager().shutdown();
  // outlived was set on the quit thread: right after that shutdown, the server had to be gone
  // already.
  EXPECT_FALSE(outlived) << "the server outlived the shutdown";
  EXPECT_FALSE(test::os::process_running(pid)) << "server process still exists";
  wait_idle();
  expect_failed(manager().status(), "Setup was canceled.");
}

TEST_F(SetupSequence, AnEarlierServerIsStoppedBeforeTheNextStarts) {
  place_test_ollama();
  // A first run starts a server that never answers and is canceled while it waits for it.
  mute_runtime(true);
  ASSERT_TRUE(manager().start());
  std::uint32_t replaced = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls the slot under its lock until the first server's pid appears, then cancels while the run
  // waits for that server to answer.
  while (replaced == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto guard = lock(shared_->server_mutex);
    if (shared_->server_child) replaced = shared_->server_child->pid();
  }
  manager().cancel();
  wait_idle();
  // The next run starts a server that answers, which takes the slot. The first one has ended by
  // then: only the slot's server is stopped when the program quits.
  mute_runtime(false);
  set_env("NURV_TEST_RUNTIME_MODELS", "qrb5");
  bool earlier_running = false;
  shared_->spawn_server = [&](const platform::ProcessSpec& spec) {
    // Samples the earlier server at the moment of the next spawn: by then it must have been
    // stopped.
    earlier_running = test::os::process_running(replaced);
    return spawn_runtime(spec);
  };
  expect_complete(run_to_end(), bin_dir() / kOllamaFile);
  ASSERT_NE(shared_->server_child->pid(), replaced);
  EXPECT_FALSE(earlier_running) << "the earlier server still ran when the next one started";
  // A leftover earlier server is killed here so the test leaves no process behind.
  if (test::os::process_running(replaced)) {
    (void)test::os::kill_process(replaced);  // the program's quit would never reach it
    ADD_FAILURE() << "the earlier server outlives the slot";
  }
}

// Faults of the runtime or of the release server, and the cancel of a run that waits for them.
TEST_F(SetupSequence, ACancelTakesEffectWhetherOrNotBytesArrive) {
  struct Case {
    const char* name;
    bool pull;  // the runtime is installed and answers: the run pulls; otherwise it downloads
    test::TestRuntimeOptions options;
    // Whether the run now waits for what never comes.
    std::function<bool(const SetupStatus&, const test::TestRuntime&)> waiting;
  };
  // requested(r) gives a waiting test that holds once the server has logged request r, for faults
  // where nothing arrives at all.
  const auto requested = [](const std::string& request) {
    return [request](const SetupStatus&, const test::TestRuntime& server) {
      const auto requests = server.requests();
      return std::find(requests.begin(), requests.end(), request) != requests.end();
    };
  };
  std::vector<Case> cases;
  {
    test::TestRuntimeOptions stalls;
    // Two progress lines, then the reply stays open without sending more.
    stalls.pull_lines =
        std::vector<std::string>{"{\"status\":\"pulling manifest\"}\n",
                                 "{\"status\":\"pulling abc\",\"completed\":1,\"total\":9}\n"};
    stalls.pull_end = test::ReplyEnd::Stall;
    // Wine's WinHTTP hands a chunk over only once the next one has begun: the first line is
    // what shows there.
    cases.push_back({"pull: a head and two lines, then nothing", true, stalls,
                     [](const SetupStatus& status, const test::TestRuntime&) {
                       return status.message == "pulling manifest\u2026" ||
                              status.message == "pulling abc\u2026";
                     }});
  }
  {
    test::TestRuntimeOptions silent;
    silent.silent_targets = {"/api/pull"};
    cases.push_back({"pull: no head at all", true, silent, requested("POST /api/pull")});
  }
  {
    test::TestRuntimeOptions stalls;
    stalls.download_file = NURV_TEST_INSTALLER;
    stalls.download_end = test::ReplyEnd::Stall;
    // The download stalls after 1000 bytes; the run is waiting once exactly that many are counted.
    stalls.download_end_after = 1000;
    cases.push_back({"download: the server stalls", false, stalls,
                     [](const SetupStatus& status, const test::TestRuntime&) {
                       return status.downloaded_bytes.value_or(0) == 1000;
                     }});
  }
  {
    test::TestRuntimeOptions silent;
    silent.silent_targets = {"/download/OllamaSetup.exe"};
    cases.push_back(
        {"download: no head at all", false, silent, requested("GET /download/OllamaSetup.exe")});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the harness between cases so each starts with no runtime, release server or log.
    start_afresh();
    const test::TestRuntime* server = nullptr;
    if (c.pull) {
      place_fake_ollama();
      server = &run_runtime(c.options);
    } else {
      server = &run_download(c.options);
    }
    ASSERT_TRUE(manager().start());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls until the run is stuck at its fault, with a 60-second bound.
    while (!c.waiting(manager().status(), *server)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the fault was never reached";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well into the silence
    manager().cancel();
    // Far less than the transfer's own limit of 30 minutes, far more than the second or two.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // busy drops when the run ends, so polling it shows whether the cancel was noticed during the
    // silence.
    while (shared_->busy.load() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(shared_->busy.load()) << "the cancel was not seen while nothing arrived";
    runtime_.reset();  // ends the reply, so that a hanging run ends too
    download_.reset();
    wait_idle();
    expect_failed(manager().status(), "Setup was canceled.");
  }
}

TEST_F(SetupSequence, ACutTransferOrAServerThatFailsEndsTheRunAtOnceWithItsOwnText) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string text;  // the failure's text, or its beginning when it ends with ": "
  };
  // Starts a release server that cuts its reply after 1000 bytes, with or without a stated length.
  const auto cut_download = [this](bool states_length) {
    test::TestRuntimeOptions cut;
    cut.download_states_length = states_length;
    cut.download_end = test::ReplyEnd::Cut;
    cut.download_end_after = 1000;
    run_download(cut);
  };
  const std::vector<Case> cases = {
      {"a pull whose stream ends without its last chunk",
       [this] {
         place_fake_ollama();
         test::TestRuntimeOptions cut;
         cut.pull_lines = std::vector<std::string>{"{\"status\":\"pulling manifest\"}\n"};
         cut.pull_end = test::ReplyEnd::Cut;
         run_runtime(cut);
       },
       "Could not read Ollama download progress: "},
      {"a download shorter than its stated length", [&] { cut_download(true); },
       "Could not download Ollama: "},
      {"a chunked download without its last chunk", [&] { cut_download(false); },
       "Could not download Ollama: "},
      {"a server that ends at once",
       [this] {
         place_test_ollama();
         // The runtime exits at once with code 3, before it listens, so the message carries that
         // code.
         set_env("NURV_TEST_RUNTIME_EXIT", "3");
       },
       "Ollama ended (exit code 3) before it started listening on 127.0.0.1:" +
           std::to_string(port_) + ". Try again, or start Ollama manually."},
      // Windows gives "Bad EXE format for %1." for it: the reason must read without a placeholder.
      {"an executable that cannot run", [this] { place_fake_ollama(); },
       "Could not start Ollama: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    c.arrange();
    const auto status = run_to_end();
    EXPECT_EQ(status.phase, P::Error);
    // A text ending in ": " is a prefix; the reason from the system or transfer follows it.
    if (c.text.ends_with(": ")) {
      EXPECT_TRUE(status.message.starts_with(c.text)) << status.message;
    } else {
      EXPECT_EQ(status.message, c.text);
    }
    // No message may keep a '%' placeholder taken from a system error text.
    EXPECT_EQ(status.message.find('%'), std::string::npos) << status.message;
    // Clears the exit code so later cases start a runtime that keeps running.
    test::os::unset_env("NURV_TEST_RUNTIME_EXIT");
  }
}

TEST_F(SetupSequence, ServerStartedBySetupAnswersAndPullsTheModel) {
  place_test_ollama();
  // The runtime setup starts lists only another model, so the run must pull.
  set_env("NURV_TEST_RUNTIME_MODELS", "other:7b");
  expect_complete(run_to_end(), bin_dir() / kOllamaFile);
  EXPECT_EQ(phases(), (Phases{P::Checking, P::Required, P::Starting, P::Pulling, P::Ready}));
}

TEST_F(SetupSequence, PullFailures) {
  struct Case {
    const char* name;
    test::TestRuntimeOptions options;
    std::string text;
  };
  std::vector<Case> cases;
  {
    test::TestRuntimeOptions unknown;
    // With no known models the runtime rejects the pull, and its own error text is quoted after
    // the fixed prefix.
    unknown.known_models = {};
    cases.push_back({"unknown model", unknown,
                     "Ollama could not download the model: pull model manifest: file does not "
                     "exist"});
  }
  {
    test::TestRuntimeOptions stays_missing;
    // The pull reports success, but the model list still lacks the model afterwards.
    stays_missing.pull_adds_model = false;
    cases.push_back(
        {"still missing", stays_missing, "Ollama finished but the QRB5 model is still missing."});
  }
  {
    test::TestRuntimeOptions endless_line;
    // 200,000 bytes with no newline go past the 65536-byte limit on one progress line.
    endless_line.pull_lines = std::vector<std::string>{std::string(200'000, 'x')};
    cases.push_back({"line too long", endless_line,
                     "Could not read Ollama download progress: a progress line is longer than "
                     "65536 bytes"});
  }
  {
    test::TestRuntimeOptions refused;
    refused.pull_status = 500;
    cases.push_back({"refused", refused,
                     "Ollama refused the model download with HTTP 500 Internal Server Error."});
  }
  // The executable is placed once; each case replaces runtime, manager and log.
  place_fake_ollama();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime_.reset();
    run_runtime(c.options);
    manager_.reset();
    records_.clear();
    expect_failed(run_to_end(), c.text);
    EXPECT_EQ(phases(), (Phases{P::Checking, P::Required, P::Pulling, P::Error}));
  }
}

TEST_F(SetupSequence, CancelIsSeenWhileAProgressLineNeverEnds) {
  place_fake_ollama();
  test::TestRuntimeOptions endless;
  // After the first line, which reads "trickling", the reply's next line never ends.
  endless.trickle_targets = {"/api/pull"};
  run_runtime(endless);
  ASSERT_TRUE(manager().start());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Once the reply's first line has been read, the next line never ends.
  while (manager().status().message != "trickling\u2026") {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  manager().cancel();
  // 30 seconds bounds how long a run blocked on an unfinished line may take to notice the cancel.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (shared_->busy.load() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(shared_->busy.load()) << "the cancel was not seen";
  runtime_->stop();  // ends the reply, so that a hanging run ends too
  wait_idle();
  expect_failed(manager().status(), "Setup was canceled.");
}

TEST_F(SetupSequence, ProgressLinesSetMessageAndNumbers) {
  place_fake_ollama();
  test::TestRuntimeOptions scripted;
  // A line with only counters resets the message to the default text; non-JSON, blank, whitespace
  // and array lines add no record; negative, fractional or exponent numbers leave the counters at
  // 300/900; a line split across chunks is joined; the error line ends the run, so the last line
  // never shows.
  scripted.pull_lines = std::vector<std::string>{
      "{\"status\":\"pulling manifest\"}\n",
      "{\"completed\":300,\"total\":900}\n",
      "not json at all\n",
      "   \r\n",
      "\n",
      "[1,2]\n",
      "{\"status\":\"pulling abc\",\"completed\":-5,\"total\":1.5}\n",
      "{\"status\":\"big\",\"completed\":5e2}\n",
      "{\"status\":\"half line",
      " joined\"}\n",
      "{\"error\":\"disk full\"}\n",
      "{\"status\":\"never seen\"}\n",
  };
  auto& runtime = run_runtime(scripted);
  expect_failed(run_to_end(), "Ollama could not download the model: disk full");
  const auto requests = runtime.requests();
  const auto pull = std::find(requests.begin(), requests.end(), "POST /api/pull");
  ASSERT_NE(pull, requests.end());
  // The pull body names the model with its :latest tag and asks for a streamed reply.
  EXPECT_EQ(runtime.request_bodies()[static_cast<std::size_t>(pull - requests.begin())],
            R"({"name":"qrb5:latest","stream":true})");
  struct Seen {
    std::string message;
    std::optional<std::uint64_t> done, total;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const auto& record : records()) {
    if (record.phase == P::Pulling) {
      seen.push_back({record.message, record.downloaded_bytes, record.total_bytes});
    }
  }
  const std::vector<Seen> expected = {
      {"Downloading the QRB5 model\u2026", std::nullopt, std::nullopt},
      {"pulling manifest\u2026", std::nullopt, std::nullopt},
      {"Downloading the QRB5 model\u2026", 300, 900},
      {"pulling abc\u2026", 300, 900},
      {"big\u2026", 300, 900},
      {"half line joined\u2026", 300, 900},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i] == expected[i]) << i;
}

TEST_F(SetupSequence, DownloadRefusedByTheServer) {
  test::TestRuntimeOptions missing;
  missing.download_status = 404;
  run_download(missing);
  // A 404 fails with the status text and leaves no installer file behind.
  expect_failed(run_to_end(), "Could not download Ollama: the server returned HTTP 404 Not Found.");
  EXPECT_FALSE(fs::exists(installer_path()));
}

TEST_F(SetupSequence, DownloadWithNothingListening) {
  // No release server runs, so the connection fails and the system's reason follows the prefix.
  const auto status = run_to_end();
  EXPECT_EQ(status.phase, P::Error);
  EXPECT_TRUE(status.message.starts_with("Could not download Ollama: ")) << status.message;
}

TEST_F(SetupSequence, WithoutAutomaticInstallAMissingRuntimeIsLeftToTheUser) {
  config_.automatic_install = false;
  run_download();
  // Without automatic install the run stops before any download: no request and no installer file.
  expect_failed(run_to_end(),
                "Automatic installation is available on Windows. Install Ollama yourself, then "
                "use Check again.");
  EXPECT_FALSE(fs::exists(installer_path()));
  EXPECT_TRUE(download_->requests().empty());
}

TEST_F(SetupSequence, InstallerFolderThatCannotBeCreated) {
  // A file stands where a parent folder is needed, so creating the folder fails and the message
  // names the full path.
  std::ofstream(root_ / "blocker") << "a file, not a folder";
  config_.installer_folder = root_ / "blocker" / "installer";
  const auto status = run_to_end();
  EXPECT_EQ(status.phase, P::Error);
  EXPECT_TRUE(status.message.starts_with("Could not create " +
                                         (root_ / "blocker" / "installer").string() + ": "))
      << status.message;
}

}  // namespace
}  // namespace nurv::testing
