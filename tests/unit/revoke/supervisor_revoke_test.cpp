// Revocation through the supervisor against the test worker.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "paths/layout.hpp"
#include "revoke/revoke.hpp"
#include "supervisor/supervisor.hpp"
#include "supervisor/supervisor_fixture.hpp"
#include "support/outcome.hpp"

namespace nurv::testing {
namespace {

// Revokes through Supervisor::revoke with the fixture's test worker. Each test checks the
// credential files and the supervisor's own state afterwards.
class SupervisorRevoke : public SupervisorTest {
 protected:
  // A running worker with credentials saved; nullptr when the start failed (spawn says why).
  std::shared_ptr<Supervisor> running(std::map<std::string, std::string> env = {}) {
    auto supervisor = spawn(worker_config(std::move(env)));
    if (!supervisor) return nullptr;
    // Credentials are written only once the worker is Running, so they exist when revoke is
    // called.
    EXPECT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
    std::ofstream(paths::refresh_token_path(data_dir_)) << "refresh";
    std::ofstream(paths::device_key_path(data_dir_)) << "key";
    return supervisor;
  }
  bool has_refresh_token() const {
    return std::filesystem::exists(paths::refresh_token_path(data_dir_));
  }
  bool has_device_key() const { return std::filesystem::exists(paths::device_key_path(data_dir_)); }
};

TEST_F(SupervisorRevoke, ConfirmedRevocationDeletesCredentialsAndStopsTheWorker) {
  auto supervisor = running();
  ASSERT_TRUE(supervisor);
  // On success both files are gone, the worker is Down with no pid, and the recorded stop request
  // is Kill.
  ASSERT_TRUE(supervisor->revoke(5000).has_value());
  EXPECT_FALSE(has_refresh_token());
  EXPECT_FALSE(has_device_key());
  const auto inner = supervisor->lock();
  EXPECT_EQ(inner->state, WorkerState::Down);
  EXPECT_FALSE(inner->pid);
  EXPECT_EQ(inner->stop, StopRequest::Kill);
}

TEST_F(SupervisorRevoke, RefusalKeepsCredentialsAndTheWorker) {
  // With this variable set the test worker answers 401, so revoke fails and the worker keeps
  // running with its pid.
  auto supervisor = running({{"TEST_WORKER_REVOKE_CODE", "401"}});
  ASSERT_TRUE(supervisor);
  const auto revoked = supervisor->revoke(5000);
  ASSERT_FALSE(revoked.has_value());
  EXPECT_EQ(revoked.error().kind, RevokeErrorKind::Failed);
  EXPECT_EQ(revoked.error().message,
            "the worker could not authenticate to the server; it may already be revoked");
  EXPECT_TRUE(has_refresh_token());
  EXPECT_TRUE(has_device_key());
  const auto inner = supervisor->lock();
  EXPECT_EQ(inner->state, WorkerState::Running);
  EXPECT_TRUE(inner->pid);
}

TEST_F(SupervisorRevoke, UndeletableKeyStillStopsTheWorker) {
  auto supervisor = running();
  ASSERT_TRUE(supervisor);
  const auto key = paths::device_key_path(data_dir_);
  std::filesystem::remove(key);
  std::filesystem::create_directories(key / "inside");  // not removable, even by root
  // Removing the key fails, yet the worker is still brought Down and the refresh token is still
  // removed.
  const auto revoked = supervisor->revoke(5000);
  ASSERT_FALSE(revoked.has_value());
  EXPECT_EQ(revoked.error().kind, RevokeErrorKind::Credentials);
  EXPECT_TRUE(revoked.error().message.starts_with(
      "the worker was revoked, but its saved credentials could not be removed: "));
  EXPECT_FALSE(has_refresh_token());
  EXPECT_EQ(supervisor->lock()->state, WorkerState::Down);
}

TEST_F(SupervisorRevoke, NoSessionBeforeThePortLine) {
  // The worker starts but never reports a port, so the supervisor stays Starting and revoke has no
  // session.
  auto supervisor = spawn(worker_config({{"TEST_WORKER_NO_PORT", "1"}}));
  ASSERT_TRUE(supervisor);
  std::ofstream(paths::device_key_path(data_dir_)) << "key";
  EXPECT_EQ(error_of(supervisor->revoke(5000)), RevokeError::no_session());
  EXPECT_TRUE(has_device_key());
  const auto inner = supervisor->lock();
  EXPECT_EQ(inner->state, WorkerState::Starting);
  EXPECT_TRUE(inner->pid);
}

TEST_F(SupervisorRevoke, NoSessionWhenPausedOrTokenBlank) {
  auto supervisor = running();
  ASSERT_TRUE(supervisor);
  // A blank status token alone is enough to mean no session.
  supervisor->lock()->status_token = "";
  EXPECT_EQ(error_of(supervisor->revoke(5000)), RevokeError::no_session());
  // A paused worker also has no session, and the key survives both attempts.
  supervisor->pause(5000);
  EXPECT_EQ(error_of(supervisor->revoke(5000)), RevokeError::no_session());
  EXPECT_TRUE(has_device_key());
  EXPECT_EQ(supervisor->lock()->state, WorkerState::Paused);
}

}  // namespace
}  // namespace nurv::testing
