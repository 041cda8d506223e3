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

// One failure at `at` (from the start); `start`: the recovery that waits then starts before the
// next failure.
struct Failure {
  std::chrono::milliseconds at;
  bool start;
  Step step;
  std::chrono::milliseconds pause = 0ms;
};

struct Case {
  const char* name;
  std::vector<Failure> failures;
};

TEST(PageRecovery, BoundsRecoveriesByRateAndServesFailuresThatWait) {
  const Case cases[] = {
      {"one failure", {{0ms, true, Step::Recover, 250ms}}},
      {"failures while a recovery waits are served by it",
       {{0ms, false, Step::Recover, 250ms},
        {100ms, false, Step::Waiting},
        {200ms, true, Step::Waiting},
        {300ms, true, Step::Recover, 500ms}}},
      {"a failure during a recovery that has started needs another",
       {{0ms, true, Step::Recover, 250ms}, {300ms, true, Step::Recover, 500ms}}},
      {"the pauses grow, and a burst is given up once",
       {{0ms, true, Step::Recover, 250ms},
        {1s, true, Step::Recover, 500ms},
        {2s, true, Step::Recover, 1000ms},
        {3s, true, Step::GiveUp},
        {4s, true, Step::GivenUp},
        {10min, true, Step::GivenUp}}},
      {"failures spread wider than the spell are each recovered at the first pause",
       {{0ms, true, Step::Recover, 250ms},
        {60s, true, Step::Recover, 250ms},
        {120s, true, Step::Recover, 250ms},
        {180s, true, Step::Recover, 250ms},
        {240s, true, Step::Recover, 250ms}}},
      {"a failure after a quiet spell is recovered again",
       {{0ms, true, Step::Recover, 250ms},
        {1s, true, Step::Recover, 500ms},
        {2s, true, Step::Recover, 1000ms},
        {62s, true, Step::Recover, 250ms},
        {62500ms, true, Step::Recover, 500ms},
        {63s, true, Step::Recover, 1000ms},
        {63500ms, true, Step::GiveUp}}},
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
      if (failure.start && recovery.waiting()) recovery.started();
    }
  }
}

TEST(PageRecovery, TheSpellComesFromAPositiveWholeNumberOnly) {
  const std::pair<const char*, std::chrono::milliseconds> cases[] = {
      {nullptr, 60s}, {"", 60s},    {"0", 60s},       {"-5", 60s},
      {"2s", 60s},    {" 10", 60s}, {"1500", 1500ms},
  };
  for (const auto& [text, spell] : cases) {
    EXPECT_EQ(recovery_limits(text).spell, spell) << (text ? text : "(none)");
  }
}

}  // namespace
}  // namespace nurv::shell
