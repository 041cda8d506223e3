/*
 * Tests revoke_worker, which posts a revoke request with a token to a worker on a loopback port.
 * Once the reply confirms, it removes the saved credentials and only then calls the stop callback.
 * The fixture writes a refresh token and a device key into a fresh folder. Its stop callback
 * counts calls and records whether both files were already gone, which proves that deletion comes
 * before stopping. Each LoopbackServer replies with the given text and keeps the request it
 * received.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "http/loopback_server.hpp"
#include "paths/layout.hpp"
#include "revoke/revoke.hpp"
#include "support/temp_dir.hpp"

namespace nurv {
namespace {

using testing_support::LoopbackServer;
using namespace std::chrono_literals;

void write_file(const std::filesystem::path& path) {
  std::ofstream(path) << "secret";
}

struct RevokeFixture : ::testing::Test {
  RevokeFixture() {
    write_file(paths::refresh_token_path(dir.path()));
    write_file(paths::device_key_path(dir.path()));
  }
  bool has_refresh_token() const {
    return std::filesystem::exists(paths::refresh_token_path(dir.path()));
  }
  bool has_device_key() const {
    return std::filesystem::exists(paths::device_key_path(dir.path()));
  }

  testing::TempDir dir;
  int stops = 0;
  bool credentials_gone_at_stop = false;
  // The callback captures this, so the fixture must stay in place. Tests read stops and
  // credentials_gone_at_stop after the call.
  std::function<void()> stop = [this] {
    ++stops;
    credentials_gone_at_stop = !has_refresh_token() && !has_device_key();
  };
};

TEST_F(RevokeFixture, ConfirmedRevocationDeletesCredentialsThenStops) {
  // Part of a device key that a cut-off copy left behind goes with the key.
  const auto leftover = dir.path() / "device-key.json.tmp-4242";
  write_file(leftover);
  LoopbackServer server("HTTP/1.1 200 OK\r\n\r\n{\"revoked\":true}");
  const auto revoked = revoke_worker(dir.path(), server.port(), "tok", 20s, stop);
  ASSERT_TRUE(revoked.has_value()) << revoked.error().message;
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(credentials_gone_at_stop);
  EXPECT_FALSE(std::filesystem::exists(leftover));
  // The request line shows a POST to /revoke.
  EXPECT_TRUE(server.request().starts_with("POST /revoke HTTP/1.1\r\n"));
}

TEST_F(RevokeFixture, MissingRefreshTokenCountsAsDeleted) {
  // A refresh token that is already missing is not an error.
  std::filesystem::remove(paths::refresh_token_path(dir.path()));
  // A 200 reply with an empty body also counts as confirmed.
  LoopbackServer server("HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_TRUE(revoke_worker(dir.path(), server.port(), "tok", 20s, stop).has_value());
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(has_device_key());
}

TEST_F(RevokeFixture, RefusalKeepsEverything) {
  // A 401 reply maps to a fixed message, and nothing is deleted or stopped.
  LoopbackServer server("HTTP/1.1 401 Unauthorized\r\n\r\n");
  const auto revoked = revoke_worker(dir.path(), server.port(), "tok", 20s, stop);
  ASSERT_FALSE(revoked.has_value());
  EXPECT_EQ(revoked.error(),
            (RevokeError{RevokeErrorKind::Failed,
                         "the worker could not authenticate to the server; it may already be "
                         "revoked"}));
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(has_refresh_token());
  EXPECT_TRUE(has_device_key());
}

TEST_F(RevokeFixture, AReplyWhoseStatusLineIsNotHttpKeepsEverything) {
  // None of these status lines yields a code. The last one has two spaces after the version, which
  // is rejected too.
  for (const std::string reply : {
           "\xff\xfe 200 OK\r\n\r\n{}",
           "HTTP/1.1\xe3\x80\x80"
           "200\xe3\x80\x80OK\r\n\r\n{}",  // ideographic spaces around the code
           "HTTP/1.1  200 OK\r\n\r\n{}",
       }) {
    LoopbackServer server(reply);
    const auto revoked = revoke_worker(dir.path(), server.port(), "tok", 20s, stop);
    ASSERT_FALSE(revoked.has_value()) << reply;
    EXPECT_EQ(revoked.error(),
              (RevokeError{RevokeErrorKind::Failed, "revoke response has no status code"}));
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(has_refresh_token());
    EXPECT_TRUE(has_device_key());
  }
}

TEST_F(RevokeFixture, UnreachableWorkerFails) {
  // Nothing answers on this port, so connecting fails. Only the prefix is fixed, because the rest
  // is the system's error text.
  const auto revoked =
      revoke_worker(dir.path(), testing_support::unused_port().port(), "tok", 20s, stop);
  ASSERT_FALSE(revoked.has_value());
  EXPECT_EQ(revoked.error().kind, RevokeErrorKind::Failed);
  EXPECT_TRUE(revoked.error().message.starts_with("revoke connect failed: "))
      << revoked.error().message;
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(has_device_key());
}

TEST_F(RevokeFixture, UndeletableCredentialStillStops) {
  // A non-empty folder in place of the key file cannot be removed, even by root.
  const auto key = paths::device_key_path(dir.path());
  std::filesystem::remove(key);
  std::filesystem::create_directories(key / "inside");
  LoopbackServer server("HTTP/1.1 200 OK\r\n\r\n");
  // The refresh token is still removed and stop is still called once, but the result is a
  // Credentials error that names the key file.
  const auto revoked = revoke_worker(dir.path(), server.port(), "tok", 20s, stop);
  ASSERT_FALSE(revoked.has_value());
  EXPECT_EQ(revoked.error().kind, RevokeErrorKind::Credentials);
  EXPECT_TRUE(revoked.error().message.starts_with(
      "the worker was revoked, but its saved credentials could not be removed: cannot remove "))
      << revoked.error().message;
  EXPECT_NE(revoked.error().message.find("device-key.json"), std::string::npos);
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(has_refresh_token());
}

TEST_F(RevokeFixture, NoSessionWithoutPortOrToken) {
  // Port 0 and each of these tokens count as no session. Nothing is contacted, deleted or stopped.
  for (const auto& [port, token] : std::vector<std::pair<std::uint16_t, std::string>>{
           {0, "tok"}, {1, ""}, {1, " \t\n"}, {1, "\xe3\x80\x80"}}) {
    const auto revoked = revoke_worker(dir.path(), port, token, 20s, stop);
    ASSERT_FALSE(revoked.has_value());
    EXPECT_EQ(revoked.error(), RevokeError::no_session());
  }
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(has_refresh_token());
  EXPECT_TRUE(has_device_key());
}

TEST(RevokeError, KindsAndFixedText) {
  EXPECT_EQ(revoke_error_kind_name(RevokeErrorKind::NoSession), "REVOKE_NO_SESSION");
  EXPECT_EQ(revoke_error_kind_name(RevokeErrorKind::Failed), "REVOKE_FAILED");
  EXPECT_EQ(revoke_error_kind_name(RevokeErrorKind::Credentials), "REVOKE_CREDENTIALS");
  // no_session's text is fixed; its size of 127 bytes pins it without repeating it.
  EXPECT_EQ(RevokeError::no_session().message.size(), 127u);
}

}  // namespace
}  // namespace nurv
