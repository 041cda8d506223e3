/*
 * These tests check how evaluate_gate turns a policy, an optional moment and an optional idle
 * reading into either success or a SpawnErrorKind with a message. The disabled check, the
 * active-hours window and the idle minimum are each tried in turn, and having no policy at all
 * passes.
 */
#include <gtest/gtest.h>

#include "supervisor/supervisor.hpp"

namespace nurv {
namespace {

// A default Policy is disabled, so a case must set `enabled` before the window or idle rule is
// tested.
policy::Policy enabled_policy() {
  policy::Policy policy;
  policy.enabled = true;
  return policy;
}

TEST(EvaluateGateTest, MapsDecisionsToStartErrors) {
  auto nine_to_five = enabled_policy();
  nine_to_five.active_hours = policy::ActiveHours{"09:00", "17:00", std::nullopt};
  auto idle_five = enabled_policy();
  idle_five.idle_only_minutes = 5;
  auto broken_window = enabled_policy();
  broken_window.active_hours = policy::ActiveHours{"09:00", "09:00", std::nullopt};
  // The first field matches the window as minutes of the day: 720 is 12:00, inside 09:00 to 17:00,
  // and 1200 is 20:00, outside it.
  const MomentOverride monday_noon{720, 1};
  const MomentOverride monday_evening{1200, 1};

  struct Case {
    const char* name;
    policy::Policy policy;
    std::optional<MomentOverride> moment;
    std::optional<IdleOverride> idle;
    std::optional<SpawnErrorKind> kind;  // nothing: allowed
    std::string message;
  } cases[] = {
      {"disabled", policy::Policy{}, monday_noon, IdleOverride{IdleUnknown{}},
       SpawnErrorKind::PolicyDisabled, "contribution is disabled in policy.json"},
      {"inside the window", nine_to_five, monday_noon, IdleOverride{IdleUnknown{}}, std::nullopt,
       ""},
      {"outside the window", nine_to_five, monday_evening, std::nullopt,
       SpawnErrorKind::OutsideActiveHours, "outside the active-hours window in policy.json"},
      {"a window that does not compile", broken_window, monday_noon, std::nullopt,
       SpawnErrorKind::OutsideActiveHours, "outside the active-hours window in policy.json"},
      {"not idle long enough", idle_five, monday_noon, IdleOverride{std::uint64_t{299'999}},
       SpawnErrorKind::NotIdle, "machine idle for 4 min; policy requires 5 min"},
      {"idle long enough", idle_five, monday_noon, IdleOverride{std::uint64_t{300'000}},
       std::nullopt, ""},
      {"idle time unknown", idle_five, monday_noon, IdleOverride{IdleUnknown{}},
       SpawnErrorKind::NotIdle, "cannot determine machine idle time; policy requires 5 min idle"},
  };
  // The disabled case fails even when idle is unknown, and the window case passes with idle
  // unknown because no idle minimum is set. 299,999 ms is shown as "4 min" and fails, while
  // exactly 300,000 ms passes. A window whose start equals its end is refused as outside active
  // hours.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = evaluate_gate(c.policy, c.moment, c.idle);
    if (!c.kind) {
      EXPECT_TRUE(result.has_value()) << result.error().message;
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, *c.kind);
    EXPECT_EQ(result.error().message, c.message);
  }
}

// Without a policy the gate passes whatever moment or idle reading is given.
TEST(EvaluateGateTest, NoPolicyPassesWhateverTheOverrides) {
  EXPECT_TRUE(evaluate_gate(std::nullopt, std::nullopt, std::nullopt).has_value());
  EXPECT_TRUE(
      evaluate_gate(std::nullopt, MomentOverride{0, 7}, IdleOverride{IdleUnknown{}}).has_value());
}

}  // namespace
}  // namespace nurv
