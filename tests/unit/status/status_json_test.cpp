/*
 * These tests check the exact JSON text that to_json writes for StatusView and ControlStatus, byte
 * for byte, including key order. For StatusView, fields that are absent are left out. For
 * ControlStatus, they are written as null. The tests also check that the extremes of 64-bit
 * counters and signed wallet amounts are written in full.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "status/control_status.hpp"
#include "status/status.hpp"

namespace nurv {
namespace {

// A down view writes zero counters and no lastError key when the error is absent.
TEST(StatusViewJson, DownWithoutSupervisor) {
  EXPECT_EQ(to_json(StatusView::down(0, std::nullopt)),
            R"({"state":"DOWN","jobsCompleted":0,"tokensProduced":0,"uptimeMs":0,"restarts":0})");
}

// The error text is escaped and written after restarts, and the counters stay zero.
TEST(StatusViewJson, LifecycleCarriesError) {
  EXPECT_EQ(to_json(StatusView::lifecycle("PAUSED", 3, "sidecar \"x\"")),
            R"({"state":"PAUSED","jobsCompleted":0,"tokensProduced":0,"uptimeMs":0,"restarts":3,)"
            R"("lastError":"sidecar \"x\""})");
}

// The u64 maximum and the i64 minimum appear as exact integers. Each wallet event leaves out its
// absent jobId or modelKey, and an empty createdAt is still written.
TEST(StatusViewJson, RunningWithWallet) {
  SidecarStatus reply;
  reply.state = "EXECUTING";
  reply.job_id = "job-1";
  reply.jobs_completed = std::numeric_limits<std::uint64_t>::max();
  reply.tokens_produced = 5;
  reply.uptime_ms = 6;
  // The positional fields follow the JSON key order below: currency, spendable, beta, balance,
  // today's earnings, lifetime earnings, and recent events.
  WalletSnapshot wallet{"NURV", true, false, -1, 2, std::numeric_limits<std::int64_t>::min(), {}};
  wallet.recent.push_back({"e1", "earn", 10, "job-1", std::nullopt, "2026-01-01T00:00:00Z"});
  wallet.recent.push_back({"e2", "spend", -3, std::nullopt, "m", "t"});
  wallet.recent.push_back({"e3", "x", 0, std::nullopt, std::nullopt, ""});
  reply.wallet = wallet;
  EXPECT_EQ(
      to_json(StatusView::running(reply, 2)),
      R"({"state":"EXECUTING","jobId":"job-1","jobsCompleted":18446744073709551615,)"
      R"("tokensProduced":5,"uptimeMs":6,"restarts":2,"wallet":{"currency":"NURV",)"
      R"("spendable":true,"beta":false,"balanceUnits":-1,"todayEarnedUnits":2,)"
      R"("lifetimeEarnedUnits":-9223372036854775808,"recent":[)"
      R"({"id":"e1","kind":"earn","amountUnits":10,"jobId":"job-1","createdAt":"2026-01-01T00:00:00Z"},)"
      R"({"id":"e2","kind":"spend","amountUnits":-3,"modelKey":"m","createdAt":"t"},)"
      R"({"id":"e3","kind":"x","amountUnits":0,"createdAt":""}]}})");
}

// A model set on the view is written right after state, and an empty event list is written as [].
TEST(StatusViewJson, EmptyRecentIsEmptyArray) {
  StatusView view = StatusView::lifecycle("IDLE", 0, std::nullopt);
  view.model = "m";
  view.wallet = WalletSnapshot{"C", false, true, 0, 0, 0, {}};
  EXPECT_EQ(to_json(view),
            R"({"state":"IDLE","model":"m","jobsCompleted":0,"tokensProduced":0,"uptimeMs":0,)"
            R"("restarts":0,"wallet":{"currency":"C","spendable":false,"beta":true,)"
            R"("balanceUnits":0,"todayEarnedUnits":0,"lifetimeEarnedUnits":0,"recent":[]}})");
}

// Unlike StatusView, the absent pid, lastError and logPath fields are written as null, not left
// out.
TEST(ControlStatusJson, NullsAreWritten) {
  EXPECT_EQ(to_json(ControlStatus{"sidecar-1", "STARTING", 0, 0, std::nullopt, std::nullopt,
                                  std::nullopt}),
            R"({"id":"sidecar-1","state":"STARTING","restarts":0,"attempts":0,"pid":null,)"
            R"("lastError":null,"logPath":null})");
  EXPECT_EQ(to_json(ControlStatus{"sidecar-2", "RUNNING", 1, 2, 4242, "boom", "/d/logs/a.log"}),
            R"({"id":"sidecar-2","state":"RUNNING","restarts":1,"attempts":2,"pid":4242,)"
            R"("lastError":"boom","logPath":"/d/logs/a.log"})");
}

}  // namespace
}  // namespace nurv
