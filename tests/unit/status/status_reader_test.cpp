/*
 * These tests run read_sidecar_status against well-formed and broken sidecar replies. Each failure
 * is compared by its error text, which names the field or type and the line and column. Bodies are
 * assembled from a minimal reply with extra JSON spliced in. Some results are passed back through
 * to_json, which checks that a read reply is written as expected.
 */
#include <gtest/gtest.h>

#include <string>

#include "status/status.hpp"
#include "status/status_reader.hpp"

namespace nurv {
namespace {

// A minimal valid reply with `extra` spliced in after the counters.
std::string reply_with(const std::string& extra) {
  // `extra` goes before the closing brace, so it must begin with a comma to stay valid JSON.
  return R"({"state":"IDLE","jobsCompleted":1,"tokensProduced":2,"uptimeMs":3)" + extra + "}";
}

// `recent` is raw JSON, so a caller can pass null, an object or malformed events. The result is
// meant as reply_with's `extra`.
std::string wallet_with(const std::string& recent) {
  return R"(,"wallet":{"currency":"NURV","spendable":true,"beta":false,"balanceUnits":1,)"
         R"("todayEarnedUnits":2,"lifetimeEarnedUnits":3,"recent":)" +
         recent + "}";
}

// "<read>" marks a body that was read successfully, so a test that expects a fault fails with a
// readable message.
std::string fault_of(const std::string& body) {
  const auto read = read_sidecar_status(body);
  return read ? std::string("<read>") : read.error();
}

TEST(SidecarStatusReader, ReadsTheMinimalReply) {
  const auto read = read_sidecar_status(reply_with(""));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->state, "IDLE");
  EXPECT_EQ(read->jobs_completed, 1u);
  EXPECT_EQ(read->tokens_produced, 2u);
  EXPECT_EQ(read->uptime_ms, 3u);
  EXPECT_FALSE(read->job_id || read->model || read->wallet);
}

// The column is the one-based position of the closing brace. The first body is 53 characters long,
// and dropping `"state":"IDLE",` (15 characters) gives 38. The first required field missing in
// declaration order is the one named.
TEST(SidecarStatusReader, MissingFieldsInFieldOrder) {
  EXPECT_EQ(fault_of(R"({"state":"IDLE","jobsCompleted":1,"tokensProduced":2})"),
            "missing field `uptimeMs` at line 1 column 53");
  EXPECT_EQ(fault_of(R"({"jobsCompleted":1,"tokensProduced":2})"),
            "missing field `state` at line 1 column 38");
}

TEST(SidecarStatusReader, TypeAndValueFaults) {
  struct Case {
    std::string body;
    std::string fault_start;
  };
  const std::vector<Case> cases = {
      {R"({"state":"IDLE","jobsCompleted":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column"},
      {R"({"state":"IDLE","jobsCompleted":2.0})",
       "invalid type: floating point `2.0`, expected u64 at line 1 column"},
      {R"({"state":"IDLE","jobsCompleted":2e3})",
       "invalid type: floating point `2000.0`, expected u64 at line 1 column"},
      {R"({"state":"IDLE","jobsCompleted":"2"})",
       "invalid type: string \"2\", expected u64 at line 1 column"},
      {R"({"state":"IDLE","jobsCompleted":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column"},
      {R"({"state":null})", "invalid type: null, expected a string at line 1 column"},
      {R"({"state":7})", "invalid type: integer `7`, expected a string at line 1 column"},
      {R"({"state":"IDLE","jobsCompleted":null})",
       "invalid type: null, expected u64 at line 1 column"},
      {R"("IDLE")",
       "invalid type: string \"IDLE\", expected struct SidecarStatus at line 1 column"},
      {"null", "invalid type: null, expected struct SidecarStatus at line 1 column"},
      {"true", "invalid type: boolean `true`, expected struct SidecarStatus at line 1 column"},
      {reply_with(R"(,"wallet":5)"),
       "invalid type: integer `5`, expected struct WalletSnapshot at line 1 column"},
      {reply_with(wallet_with("null")), "invalid type: null, expected a sequence at line 1 column"},
      {reply_with(wallet_with("{}")), "invalid type: map, expected a sequence at line 1 column"},
      {reply_with(wallet_with("[1]")),
       "invalid type: integer `1`, expected struct WalletEvent at line 1 column"},
      {reply_with(R"(,"wallet":{"currency":"C","spendable":1})"),
       "invalid type: integer `1`, expected a boolean at line 1 column"},
      {reply_with(
           R"(,"wallet":{"currency":"C","spendable":true,"beta":true,"balanceUnits":9223372036854775808})"),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column"},
      {reply_with(R"(,"wallet":{"currency":"C","spendable":true,"beta":true})"),
       "missing field `balanceUnits` at line 1 column"},
      {reply_with(wallet_with(R"([{"id":"e","kind":"k","amountUnits":1}])")),
       "missing field `createdAt` at line 1 column"},
      {reply_with(R"(,"state":"IDLE")"), "duplicate field `state` at line 1 column"},
      {reply_with(R"(,"uptimeMs":4)"), "duplicate field `uptimeMs` at line 1 column"},
      {reply_with("") + "{}", "trailing characters at line 1 column"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  // Only the prefix is compared, because most cases leave the column open. Note that integral
  // floats and 2e3 are still rejected for counters, and a value past the u64 maximum is read as a
  // floating-point number. Empty input reports column 0.
  for (const Case& c : cases) {
    const std::string fault = fault_of(c.body);
    EXPECT_TRUE(fault.starts_with(c.fault_start)) << c.body << "\n  gave: " << fault;
  }
}

// Whitespace around the body, unknown keys with nested values and unknown event keys are all
// accepted. A null jobId reads as absent. INT64_MIN is kept exactly, and to_json then leaves out
// every unknown or null field.
TEST(SidecarStatusReader, AcceptsLimitsAndUnknownKeys) {
  const std::string body =
      " \t\r\n" +
      reply_with(
          R"(,"jobId":null,"model":"m","extra":{"nested":[1,{"a":null}],"x":"y"},"more":[])" +
          wallet_with(R"([{"id":"e1","kind":"earn","amountUnits":-9223372036854775808,)"
                      R"("jobId":null,"modelKey":"mk","createdAt":"t","other":true}])")) +
      "\n ";
  const auto read = read_sidecar_status(body);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->job_id);
  EXPECT_EQ(read->model, "m");
  ASSERT_TRUE(read->wallet);
  ASSERT_EQ(read->wallet->recent.size(), 1u);
  EXPECT_EQ(read->wallet->recent[0].amount_units, INT64_MIN);
  EXPECT_FALSE(read->wallet->recent[0].job_id);
  EXPECT_EQ(read->wallet->recent[0].model_key, "mk");
  EXPECT_EQ(to_json(StatusView::running(*read, 0)),
            R"({"state":"IDLE","model":"m","jobsCompleted":1,"tokensProduced":2,"uptimeMs":3,)"
            R"("restarts":0,"wallet":{"currency":"NURV","spendable":true,"beta":false,)"
            R"("balanceUnits":1,"todayEarnedUnits":2,"lifetimeEarnedUnits":3,"recent":[)"
            R"({"id":"e1","kind":"earn","amountUnits":-9223372036854775808,"modelKey":"mk",)"
            R"("createdAt":"t"}]}})");
}

// A null wallet is read as having no wallet, so no wallet key is written back. An empty state
// string is accepted.
TEST(SidecarStatusReader, RoundTripsLargestCountAndEmptyRecent) {
  const auto read = read_sidecar_status(
      R"({"state":"","jobsCompleted":18446744073709551615,"tokensProduced":0,"uptimeMs":0,"wallet":null})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(
      to_json(StatusView::running(*read, 1)),
      R"({"state":"","jobsCompleted":18446744073709551615,"tokensProduced":0,"uptimeMs":0,"restarts":1})");

  // An empty recent list survives the round trip as [].
  const auto with_wallet = read_sidecar_status(reply_with(wallet_with("[]")));
  ASSERT_TRUE(with_wallet.has_value()) << with_wallet.error();
  EXPECT_TRUE(to_json(StatusView::running(*with_wallet, 0)).ends_with(R"("recent":[]}})"));
}

// A key repeated with the same value is still a fault.
TEST(SidecarStatusReader, DuplicateKeyIsAFaultEvenWithEqualValues) {
  EXPECT_TRUE(fault_of(R"({"state":"A","state":"A"})").starts_with("duplicate field `state`"));
}

}  // namespace
}  // namespace nurv
