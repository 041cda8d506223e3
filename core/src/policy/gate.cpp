/*
 * Decides whether a worker may start, testing enabled, then the active-hours window, then idle
 * time, and stopping at the first test that refuses; message() turns the resulting decision into
 * the text shown to the user.
 */
#include "policy/gate.hpp"

#include <fmt/format.h>

namespace nurv::policy {

GateDecision gate(const Policy& policy, std::uint16_t minute, std::uint8_t weekday,
                  std::optional<std::uint64_t> idle_millis) {
  using Kind = GateDecision::Kind;
  if (!policy.enabled) return {Kind::Disabled};
  if (policy.active_hours) {
    // A stored window that does not compile refuses rather than being ignored.
    const auto window = policy.active_hours->compile();
    if (!window || !window->contains(weekday, minute)) return {Kind::OutsideActiveHours};
  }
  const std::uint32_t required = policy.idle_only_minutes;
  if (required == 0) return {Kind::Allow};
  // The required minutes are widened to 64 bits before multiplying by 60,000 ms; with 5 minutes
  // required, 300,000 ms allows and 299,999 ms does not.
  if (idle_millis && *idle_millis >= std::uint64_t{required} * 60'000) return {Kind::Allow};
  // Idle minutes are rounded down, so 299,999 ms reports 4 min against the 5 required.
  if (idle_millis) return {Kind::NotIdle, *idle_millis / 60'000, required};
  // With no measurement, any idle condition refuses and idle_minutes stays 0.
  return {Kind::IdleUnknown, 0, required};
}

std::string GateDecision::message() const {
  switch (kind) {
    case Kind::Allow:
      return "spawn allowed";
    case Kind::Disabled:
      return "contribution is disabled in policy.json";
    case Kind::OutsideActiveHours:
      return "outside the active-hours window in policy.json";
    case Kind::IdleUnknown:
      return fmt::format("cannot determine machine idle time; policy requires {} min idle",
                         required_minutes);
    case Kind::NotIdle:
      return fmt::format("machine idle for {} min; policy requires {} min", idle_minutes,
                         required_minutes);
  }
  // Reached only for a kind value outside the enum.
  return {};
}

}  // namespace nurv::policy
