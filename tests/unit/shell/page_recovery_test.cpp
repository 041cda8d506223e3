#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/page_recovery.hpp"

namespace nurv::shell {
namespace {

using namespace std::chrono_literals;
using Step = PageRecovery::Step;
using Clock = PageRecovery::Clock;

// What the recovery that waits after a failure does before the next failure.
enum Then {
  waits,  // it still waits to run
  shows,  // it runs and shows the page again
  fails,  // it runs, and the next failure is its own: it did not show the page again
};

// One failure at `at` (from the start).
struct Failure {
  std::chrono::milliseconds at;
  Then then;
  Step step;
  std::chrono::milliseconds pause = 0ms;
};

struct Case {
  const char* name;
  std::vector<Failure> failures;
};

TEST(PageRecovery, BoundsRecoveriesByRateAndServesFailuresThatWait) {
  const Case cases[] = {
      {"one failure", {{0ms, shows, Step::Recover, 250ms}}},
      {"failures while a recovery waits are served by it",
       {{0ms, waits, Step::Recover, 250ms},
        {100ms, waits, Step::Waiting},
        {200ms, shows, Step::Waiting},
        {300ms, shows, Step::Recover, 500ms}}},
      {"a failure during a recovery that has started needs another",
       {{0ms, shows, Step::Recover, 250ms}, {300ms, shows, Step::Recover, 500ms}}},
      {"the pauses grow, and a burst is given up once",
       {{0ms, shows, Step::Recover, 250ms},
        {1s, shows, Step::Recover, 500ms},
        {2s, shows, Step::Recover, 1000ms},
        {3s, shows, Step::GiveUp},
        {4s, shows, Step::GivenUp},
        {10min, shows, Step::GivenUp}}},
      {"failures spread wider than the spell are each recovered at the first pause",
       {{0ms, shows, Step::Recover, 250ms},
        {60s, shows, Step::Recover, 250ms},
        {120s, shows, Step::Recover, 250ms},
        {180s, shows, Step::Recover, 250ms},
        {240s, shows, Step::Recover, 250ms}}},
      {"a failure after a quiet spell is recovered again",
       {{0ms, shows, Step::Recover, 250ms},
        {1s, shows, Step::Recover, 500ms},
        {2s, shows, Step::Recover, 1000ms},
        {62s, shows, Step::Recover, 250ms},
        {62500ms, shows, Step::Recover, 500ms},
        {63s, shows, Step::Recover, 1000ms},
        {63500ms, shows, Step::GiveUp}}},
      {"recoveries that fail count however long each took",
       {{0ms, fails, Step::Recover, 250ms},
        {61s, fails, Step::Recover, 500ms},
        {122s, fails, Step::Recover, 1000ms},
        {183s, fails, Step::GiveUp}}},
      {"a recovery that shows the page again lets the ones before it be forgotten",
       {{0ms, fails, Step::Recover, 250ms},
        {61s, shows, Step::Recover, 500ms},
        {200s, shows, Step::Recover, 250ms}}},
  };
  const auto origin = Clock::time_point() + 1h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageRecovery recovery;
    for (const auto& failure : c.failures) {
      const auto decision = recovery.failed(origin + failure.at);
      EXPECT_EQ(decision.step, failure.step) << failure.at.count() << " ms";
      if (failure.step == Step::Recover) {
        EXPECT_EQ(decision.pause, failure.pause);
      }
      if (failure.then == waits || !recovery.waiting()) continue;
      recovery.started();
      if (failure.then == shows) recovery.shown_again();
    }
  }
}

TEST(PageRecovery, ARecoveryAskedForDuringAnotherStillHasToShowThePageItself) {
  const auto origin = Clock::time_point() + 1h;
  PageRecovery recovery;
  EXPECT_EQ(recovery.failed(origin).step, Step::Recover);
  recovery.started();
  // A failure while the first one runs; then the first shows the page again.
  EXPECT_EQ(recovery.failed(origin + 1s).pause, 500ms);
  recovery.shown_again();
  recovery.started();
  // The second fails long after: it still counts, the first one no longer does.
  const auto late = recovery.failed(origin + 70s);
  EXPECT_EQ(late.step, Step::Recover);
  EXPECT_EQ(late.pause, 500ms);
}

TEST(Unresponsiveness, LosesThePageOnlyWhenReportsGoOnForTheLimit) {
  struct Reports {
    const char* name;
    std::vector<std::chrono::seconds> at;
    std::vector<std::chrono::seconds> lost;  // the reports that say the page is lost
  };
  using S = std::chrono::seconds;
  const Reports cases[] = {
      {"busy for a while", {S(0), S(4), S(8), S(12), S(16)}, {}},
      {"busy for longer than the limit, then counted afresh",
       {S(0), S(5), S(10), S(15), S(20), S(25), S(30), S(35), S(40)},
       {S(30)}},
      {"a long gap starts the count again",
       {S(0), S(10), S(26), S(36), S(46), S(50), S(56)},
       {S(56)}},
      {"a gap of half the limit is no long one", {S(0), S(15), S(30)}, {S(30)}},
  };
  const auto origin = Clock::time_point() + 1h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Unresponsiveness reports(30s);
    for (const auto at : c.at) {
      const bool lost = std::find(c.lost.begin(), c.lost.end(), at) != c.lost.end();
      EXPECT_EQ(reports.reported(origin + at), lost) << at.count() << " s";
    }
  }
}

TEST(PageRecovery, TheTestLimitsComeFromAPositiveWholeNumberOnly) {
  const std::pair<const char*, std::chrono::milliseconds> cases[] = {
      {nullptr, 60s}, {"", 60s},    {"0", 60s},       {"-5", 60s},
      {"2s", 60s},    {" 10", 60s}, {"1500", 1500ms},
  };
  for (const auto& [text, spell] : cases) {
    EXPECT_EQ(recovery_limits(text).spell, spell) << (text ? text : "(none)");
  }
  EXPECT_EQ(unresponsive_limit(nullptr), 30s);
  EXPECT_EQ(unresponsive_limit("3000"), 3000ms);
}

}  // namespace
}  // namespace nurv::shell
