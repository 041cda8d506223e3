/*
 * Tests SetupManager's calls (status, check, start, cancel and shutdown) against a harness that
 * supplies a runtime server, an ollama executable on disk, a shared state block and a log of every
 * published status. Each test first sets up the computer: it places an executable, starts the
 * runtime with a model list, or raises the shared busy and cancel flags. Only then does it call
 * the manager. Checks read both the returned record and the runtime's request log, so they show
 * which HTTP requests a check sent, or that it sent none. Flags raised by hand are lowered again
 * before the test ends.
 */
#include "bootstrap/setup_manager.hpp"

#include <gtest/gtest.h>

#include <future>

#include "setup_harness.hpp"

namespace nurv::testing {
namespace {

using P = SetupPhase;
using SetupManagerTest = SetupHarness;

// Returns default runtime options except for the list of models the runtime reports as installed.
test::TestRuntimeOptions with_models(std::vector<std::string> models) {
  test::TestRuntimeOptions options;
  options.models = std::move(models);
  return options;
}

TEST_F(SetupManagerTest, NewManagerHasTheDefaultRecord) {
  SetupManager product_manager;
  // Before any check runs, both a plainly constructed manager and the harness's manager hold a
  // default SetupStatus.
  EXPECT_EQ(product_manager.status(), SetupStatus{});
  EXPECT_EQ(manager().status(), SetupStatus{});
}

TEST_F(SetupManagerTest, CheckWithoutRuntimeSendsNoRequest) {
  auto& runtime = run_runtime(with_models({"qrb5"}));
  // No executable is placed, so check finds the runtime missing from disk alone; the runtime is up
  // but must log no request.
  const auto status = manager().check();
  EXPECT_EQ(status.phase, P::Required);
  EXPECT_EQ(status.message,
            "Ollama is not installed. NURV can install it and download the QRB5 model for you.");
  EXPECT_EQ(status.ollama_path, std::nullopt);
  EXPECT_FALSE(status.ollama_installed || status.ollama_running || status.model_installed ||
               status.ready);
  EXPECT_TRUE(runtime.requests().empty());
}

TEST_F(SetupManagerTest, CheckWithServerNotAnsweringNeverAsksForTags) {
  place_fake_ollama();
  test::TestRuntimeOptions failing;
  // The version endpoint answers 500, so the runtime counts as installed but not running; the log
  // then holds only the version probe, which shows /api/tags is skipped.
  failing.version_status = 500;
  failing.models = {"qrb5"};
  auto& runtime = run_runtime(failing);
  const auto status = manager().check();
  EXPECT_EQ(status.message,
            "Ollama is installed but not running. Finish setup to start it and get the QRB5 "
            "model.");
  EXPECT_TRUE(status.ollama_installed);
  EXPECT_EQ(status.ollama_path, (bin_dir() / kOllamaFile).string());
  EXPECT_EQ(runtime.requests(), std::vector<std::string>{"GET /api/version"});
}

TEST_F(SetupManagerTest, CheckWithEverythingPresentIsReady) {
  place_fake_ollama();
  // The tagged name qrb5:latest is enough for the model to count as installed.
  run_runtime(with_models({"qrb5:latest"}));
  const auto status = manager().check();
  EXPECT_EQ(status.phase, P::Ready);
  EXPECT_TRUE(status.ready);
  // check also stores what it returns: status() serialises to the same compact JSON.
  EXPECT_EQ(to_compact_json(manager().status()), to_compact_json(status));
}

TEST_F(SetupManagerTest, CheckAgainstARuntimeThatTricklesEndsWithinItsLimits) {
  place_fake_ollama();
  // The manager is taken once, before the loop; each case replaces only the runtime it talks to.
  manager();
  // The version check reads only the head, so there the head never ends.
  struct Case {
    const char* target;
    bool endless_head;
    const char* message;
  };
  // Stalling the version endpoint must end in "not running"; stalling only the tags endpoint,
  // after version answered, must end in "model missing".
  const Case cases[] = {
      {"/api/version", true,
       "Ollama is installed but not running. Finish setup to start it and get the QRB5 model."},
      {"/api/tags", false,
       "Ollama is ready, but the QRB5 model is missing. Finish setup to download it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Windows bounds the wait for the whole head; Wine only each read of it.
    if (c.endless_head && test::os::under_wine()) continue;
    runtime_.reset();
    test::TestRuntimeOptions options = with_models({"qrb5"});
    options.trickle_targets = {c.target};
    options.trickle_head = c.endless_head;
    run_runtime(options);
    // check runs on its own thread so the wait below can be bounded instead of blocking the test.
    auto check = std::async(std::launch::async, [&] { return manager().check(); });
    const bool ended = check.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    runtime_->stop();  // lets a hanging check end, so that the test can go on
    // get is called only after stop, so a check still stuck on the stalled reply returns before
    // the assertions.
    const auto status = check.get();
    EXPECT_TRUE(ended) << "the check outlived its two requests' limits";
    EXPECT_EQ(status.message, c.message);
  }
}

TEST_F(SetupManagerTest, CheckWhileBusyGivesTheRecordAndRunsNoDetection) {
  place_fake_ollama();
  auto& runtime = run_runtime(with_models({"qrb5"}));
  manager();
  // Raising busy by hand stands for a running setup: check must hand back the stored record
  // unchanged and send no request.
  shared_->busy.store(true);
  const auto before = manager().status();
  EXPECT_EQ(manager().check(), before);
  EXPECT_TRUE(runtime.requests().empty());
  shared_->busy.store(false);
}

TEST_F(SetupManagerTest, StartWhileBusyIsRefusedAndChangesNothing) {
  manager();
  shared_->busy.store(true);
  // After a refused start both flags stay raised: a refusal neither clears busy nor drops a
  // pending cancel.
  shared_->cancel_requested.store(true);
  const auto before = manager().status();
  const auto started = manager().start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Setup is already running.");
  EXPECT_EQ(manager().status(), before);
  EXPECT_TRUE(shared_->busy.load());
  EXPECT_TRUE(shared_->cancel_requested.load());
  shared_->busy.store(false);
}

TEST_F(SetupManagerTest, CancelWhileIdleChangesNothing) {
  manager().check();
  const auto before = manager().status();
  // With nothing running, cancel leaves the record as it was and does not leave cancel_requested
  // raised.
  manager().cancel();
  EXPECT_EQ(manager().status(), before);
  EXPECT_FALSE(shared_->cancel_requested.load());
}

TEST_F(SetupManagerTest, FailureTextSurvivesChecksUntilTheNextStart) {
  // Without automatic install and without a runtime, the run ends in Error; a later check
  // refreshes phase and message but keeps the old failure text in error.
  config_.automatic_install = false;
  const auto failed = run_to_end();
  ASSERT_EQ(failed.phase, P::Error);
  const auto checked = manager().check();
  EXPECT_EQ(checked.phase, P::Required);
  EXPECT_EQ(checked.message,
            "Ollama is not installed. NURV can install it and download the QRB5 model for you.");
  EXPECT_EQ(checked.error, failed.error);

  place_fake_ollama();
  run_runtime(with_models({"qrb5"}));
  // Clears the status log so that records().front() is the first record of the new start.
  records_.clear();
  ASSERT_TRUE(manager().start());
  // The very first record of the new run is the reset one.
  wait_idle();
  const auto first = records().front();
  EXPECT_TRUE(first.running);
  EXPECT_EQ(first.phase, P::Checking);
  EXPECT_EQ(first.message, "Checking for Ollama\u2026");
  EXPECT_EQ(first.error, std::nullopt);
  EXPECT_EQ(manager().status().error, std::nullopt);
}

TEST_F(SetupManagerTest, SetupRunsOnItsNamedThread) {
  place_fake_ollama();
  run_runtime(with_models({"qrb5"}));
  run_to_end();
  // More than one record means the setup thread published at least once after start.
  ASSERT_GT(thread_names_.size(), 1u);
  // The first record comes from start on the caller's thread; the rest from the setup thread,
  // whose name Linux cuts to 15 bytes.
  for (std::size_t i = 1; i < thread_names_.size(); ++i) {
    EXPECT_EQ(thread_names_[i], "tarnek-worker-s");
  }
}

TEST_F(SetupManagerTest, ShutdownWithEmptySlotOnlyRaisesTheCancelFlag) {
  const auto before = manager().status();
  // With no server child in the slot, shutdown has nothing to stop and only sets the cancel flag.
  manager().shutdown();
  EXPECT_TRUE(shared_->cancel_requested.load());
  EXPECT_EQ(manager().status(), before);
  EXPECT_FALSE(shared_->busy.load());
}

TEST_F(SetupManagerTest, ShutdownStopsTheServerThatSetupStartedAndWaitsForIt) {
  place_test_ollama();
  // place_test_ollama puts a runnable runtime on disk; this variable gives the model list it will
  // report once setup starts it.
  set_env("NURV_TEST_RUNTIME_MODELS", "qrb5");
  const auto status = run_to_end();
  ASSERT_EQ(status.phase, P::Ready) << status.message;
  ASSERT_TRUE(shared_->server_child.has_value());
  // The pid is read before shutdown, because shutdown empties the slot.
  const auto pid = shared_->server_child->pid();
  EXPECT_TRUE(ollama_server_running(config_));
  manager().shutdown();
  EXPECT_FALSE(shared_->server_child.has_value());
  EXPECT_FALSE(test::os::process_running(pid)) << "server process still exists";
  EXPECT_FALSE(ollama_server_running(config_));
}

}  // namespace
}  // namespace nurv::testing
