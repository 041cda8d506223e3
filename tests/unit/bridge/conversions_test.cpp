/*
 * Checks that each spawn, revoke, policy and chat error kind becomes the code and message the page
 * receives. Each check compares the result of to_core_error against make_core_error built from the
 * expected code and the same text. Tables pair every kind with its code string, and a loop checks
 * the pairs one by one.
 */
#include <gtest/gtest.h>

#include "bridge/conversions.hpp"
#include "chat/chat.hpp"
#include "policy/policy_file.hpp"
#include "revoke/revoke.hpp"
#include "supervisor/supervisor.hpp"

namespace nurv::bridge {
namespace {

TEST(Conversions, SpawnErrorKindsBecomeTheirCodes) {
  // Each row pairs a kind with the code it must become; the message is built from that code on
  // both sides, so each row also checks that the message passes through untouched.
  const std::pair<SpawnErrorKind, std::string_view> kinds[] = {
      {SpawnErrorKind::PolicyDisabled, "POLICY_DISABLED"},
      {SpawnErrorKind::OutsideActiveHours, "OUTSIDE_ACTIVE_HOURS"},
      {SpawnErrorKind::NotIdle, "NOT_IDLE"},
      {SpawnErrorKind::PolicyInvalid, "POLICY_INVALID"},
      {SpawnErrorKind::DataDir, "DATA_DIR"},
      {SpawnErrorKind::SpawnFailed, "SPAWN_FAILED"},
  };
  for (const auto& [kind, code] : kinds) {
    EXPECT_EQ(to_core_error(SpawnError{kind, "text of " + std::string(code)}),
              make_core_error(code, "text of " + std::string(code)));
  }
}

TEST(Conversions, RevokeErrorKindsBecomeTheirCodes) {
  const std::pair<RevokeErrorKind, std::string_view> kinds[] = {
      {RevokeErrorKind::NoSession, "REVOKE_NO_SESSION"},
      {RevokeErrorKind::Failed, "REVOKE_FAILED"},
      {RevokeErrorKind::Credentials, "REVOKE_CREDENTIALS"},
  };
  for (const auto& [kind, code] : kinds) {
    EXPECT_EQ(to_core_error(RevokeError{kind, "m"}), make_core_error(code, "m"));
  }
  // The no_session factory must carry the shared constant text rather than a message of its own.
  EXPECT_EQ(to_core_error(RevokeError::no_session()).message, kRevokeNoSessionMessage);
}

TEST(Conversions, PolicyAndChatErrors) {
  EXPECT_EQ(to_core_error(policy::PolicyError{"bad"}), make_core_error("POLICY_INVALID", "bad"));
  // A code the worker reported reaches the page unchanged.
  EXPECT_EQ(to_core_error(ChatError{"SOME_WORKER_CODE_9", "Busy"}),
            make_core_error("SOME_WORKER_CODE_9", "Busy"));
  // ChatError::no_session fixes both its code and its message, unlike the constructed ChatError
  // above, whose worker-given code passes through.
  EXPECT_EQ(to_core_error(ChatError::no_session()),
            make_core_error("NO_SESSION", "Start the worker first."));
}

}  // namespace
}  // namespace nurv::bridge
