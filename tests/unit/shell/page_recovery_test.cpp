/*
 * These tests drive the two limiters that decide how to bring a failed page back. PageRecovery is
 * fed failure times and answers with a Step and a pause. Its owner must call started() when the
 * waiting recovery runs and shown_again() once that recovery has shown the page. Unresponsiveness
 * counts "unresponsive" reports against a limit, and restart() and answered() track a replaced
 * process. The limits' text parsing is checked last.
 */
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
  // Checked only when the step is Recover.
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
  // Times are offsets from one fixed point, an hour past the clock's epoch, so every case is
  // repeatable.
  const auto origin = Clock::time_point() + 1h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageRecovery recovery;
    // With the default 60 s spell, pauses double from 250 ms to 500 ms to 1000 ms for failures
    // within a spell. The fourth failure in the spell gives up, and every later failure reports
    // GivenUp. A gap of 60 s after the last failure starts again at 250 ms, as at 2 s and then 62
    // s. A recovery that did not show the page keeps counting even across gaps longer than the
    // spell.
    for (const auto& failure : c.failures) {
      const auto decision = recovery.failed(origin + failure.at);
      EXPECT_EQ(decision.step, failure.step) << failure.at.count() << " ms";
      if (failure.step == Step::Recover) {
        EXPECT_EQ(decision.pause, failure.pause);
      }
      // A failure served by a recovery that is already waiting, or a step with nothing waiting
      // such as GiveUp or GivenUp, starts nothing. Otherwise the waiting recovery runs. A "shows"
      // failure then also marks that the page is back, while a "fails" failure leaves it counted.
      if (failure.then == waits || !recovery.waiting()) continue;
      recovery.started();
      if (failure.then == shows) recovery.shown_again();
    }
  }
}

// The first recovery runs, a failure at 1 s asks for a second (500 ms), and then the first shows
// the page. The second starts but never shows it. At 70 s the first is forgotten but the second
// still counts, so the pause is 500 ms rather than 250 ms.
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

// With the 30 s limit, a report is "lost" once reports have gone on for 30 s since the count
// began. In the second case, reports every 5 s are lost at 30 s and then counted afresh, so 35 s
// and 40 s are not. A gap longer than half the limit (16 s, from 10 to 26) restarts the count, so
// 56 s is lost. A gap of exactly 15 s does not restart it, so 30 s is lost.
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

// restart() drops earlier reports, so a report at 30 s after a restart at 28 s begins a new count
// that is lost at 60 s. answered() turns true once 15 s pass with no report after the restart, or
// when a report follows a gap over 15 s (5 s then 21 s). It then stays true even when that count
// is later lost, until the next restart.
TEST(Unresponsiveness, AReplacedProcessStartsAfreshAndAnswersOnceReportsPauseForHalfTheLimit) {
  // What happens at each moment, in seconds from the start; the limit is 30 s.
  enum Kind { report, restart, check };
  struct Event {
    int at;
    Kind kind;
    bool expected = false;  // report: the page is lost; check: the process has answered
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
  };
  const Case cases[] = {
      {"reports before a restart do not count after it",
       {{0, report},
        {10, report},
        {20, report},
        {28, restart},
        {30, report},
        {40, report},
        {50, report},
        {60, report, true}}},
      {"busy from the restart on: it never answers",
       {{0, restart},
        {5, report},
        {10, check},
        {15, report},
        {25, report},
        {35, report, true},
        {40, check},
        {45, report},
        {55, report},
        {60, check}}},
      {"quiet for half the limit after the restart: it answered",
       {{0, restart}, {10, check}, {16, check, true}}},
      {"a long gap between reports: it answered, also once the reports go on",
       {{0, restart},
        {5, report},
        {21, report},
        {25, check, true},
        {31, report},
        {41, report},
        {51, report, true},
        {52, check, true}}},
      // The report after a long gap records that the process answered; the restart clears that.
      {"a restart forgets that the one before answered",
       {{0, restart}, {20, report}, {20, check, true}, {21, restart}, {25, report}, {30, check}}},
  };
  const auto origin = Clock::time_point() + 1h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Unresponsiveness reports(30s);
    for (const auto& event : c.events) {
      const auto now = origin + std::chrono::seconds(event.at);
      switch (event.kind) {
        case report:
          EXPECT_EQ(reports.reported(now), event.expected) << event.at << " s";
          break;
        case restart:
          reports.restart(now);
          break;
        case check:
          EXPECT_EQ(reports.answered(now), event.expected) << event.at << " s";
          break;
      }
    }
  }
}

// The spell is read as milliseconds and is taken only from a string of digits with a value above
// zero. Null, empty, zero, negative, suffixed or space-led text all fall back to 60 s. The
// unresponsive limit falls back to 30 s in the same way.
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
