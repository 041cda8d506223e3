/*
 * Tests gate(policy, minute, weekday, idle_ms), which checks in order whether contribution is
 * enabled, whether the moment is within active hours, and whether the machine has been idle long
 * enough, as well as the message text of each GateDecision.
 */
#include <gtest/gtest.h>

#include "policy/gate.hpp"

namespace nurv::policy {
namespace {

using Kind = GateDecision::Kind;

// An idle requirement of 0 minutes lets an unknown idle time through.
Policy enabled(std::uint32_t idle_minutes = 0) {
  Policy p;
  p.enabled = true;
  p.idle_only_minutes = idle_minutes;
  return p;
}

TEST(Gate, DecidesInOrder) {
  Policy closed = enabled(5);
  closed.active_hours = ActiveHours{"09:00", "17:00", std::nullopt};
  Policy broken = enabled();
  // Equal start and end fail to compile, and gate treats such a window as closed.
  broken.active_hours = ActiveHours{"09:00", "09:00", std::nullopt};
  Policy disabled_closed = closed;
  disabled_closed.enabled = false;

  struct Case {
    Policy policy;
    std::uint16_t minute;
    std::optional<std::uint64_t> idle;
    GateDecision expected;
  };
  // Disabled wins over closed hours. NotIdle carries the whole minutes idle, rounded down, and the
  // minutes required: 299999 ms is 4 minutes. UINT32_MAX minutes is 257698037700000 ms, and one ms
  // less gives 4294967294 whole minutes.
  const Case cases[] = {
      {Policy{}, 600, std::nullopt, {Kind::Disabled}},
      {disabled_closed, 0, 0, {Kind::Disabled}},
      {closed, 0, std::nullopt, {Kind::OutsideActiveHours}},
      {closed, 600, 300'000, {Kind::Allow}},
      {broken, 600, std::nullopt, {Kind::OutsideActiveHours}},
      {enabled(), 600, std::nullopt, {Kind::Allow}},
      {enabled(5), 600, 299'999, {Kind::NotIdle, 4, 5}},
      {enabled(5), 600, 300'000, {Kind::Allow}},
      {enabled(5), 600, std::nullopt, {Kind::IdleUnknown, 0, 5}},
      {enabled(UINT32_MAX), 600, 257'698'037'699'999, {Kind::NotIdle, 4'294'967'294, UINT32_MAX}},
      {enabled(UINT32_MAX), 600, 257'698'037'700'000, {Kind::Allow}},
  };
  for (const auto& c : cases) {
    // Every case uses weekday 3.
    EXPECT_EQ(gate(c.policy, c.minute, 3, c.idle), c.expected) << c.expected.message();
  }
}

TEST(Gate, MessageTexts) {
  EXPECT_EQ(GateDecision{Kind::Allow}.message(), "spawn allowed");
  EXPECT_EQ(GateDecision{Kind::Disabled}.message(), "contribution is disabled in policy.json");
  EXPECT_EQ(GateDecision{Kind::OutsideActiveHours}.message(),
            "outside the active-hours window in policy.json");
  EXPECT_EQ((GateDecision{Kind::IdleUnknown, 0, 5}.message()),
            "cannot determine machine idle time; policy requires 5 min idle");
  EXPECT_EQ((GateDecision{Kind::NotIdle, 4, 5}.message()),
            "machine idle for 4 min; policy requires 5 min");
}

}  // namespace
}  // namespace nurv::policy
