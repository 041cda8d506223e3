/*
 * Runs the policy gate before a spawn. It takes the moment and idle time from overrides when given
 * and from the platform otherwise. Each refusal becomes a SpawnError kind carrying the decision's
 * text.
 */
#include "policy/gate.hpp"
#include "platform/idle.hpp"
#include "supervisor/supervisor.hpp"

namespace nurv {

std::expected<void, SpawnError> evaluate_gate(const std::optional<policy::Policy>& policy,
                                              const std::optional<MomentOverride>& moment,
                                              const std::optional<IdleOverride>& idle) {
  // With no saved policy there are no limits.
  if (!policy) return {};
  const MomentOverride now = moment ? *moment : platform::local_moment();
  std::optional<std::uint64_t> idle_ms;
  // An absent override measures idle time; an override holding anything other than a millisecond
  // count leaves idle unknown, so any idle condition then refuses.
  if (!idle) {
    if (auto measured = platform::idle_millis()) idle_ms = *measured;
  } else if (auto* ms = std::get_if<std::uint64_t>(&*idle)) {
    idle_ms = *ms;
  }
  const policy::GateDecision decision = policy::gate(*policy, now.minute, now.weekday, idle_ms);
  switch (decision.kind) {
    case policy::GateDecision::Kind::Allow:
      return {};
    case policy::GateDecision::Kind::Disabled:
      return std::unexpected(SpawnError{SpawnErrorKind::PolicyDisabled, decision.message()});
    case policy::GateDecision::Kind::OutsideActiveHours:
      return std::unexpected(SpawnError{SpawnErrorKind::OutsideActiveHours, decision.message()});
    case policy::GateDecision::Kind::NotIdle:
    // Both idle refusals share the NotIdle kind; only the message tells them apart.
    case policy::GateDecision::Kind::IdleUnknown:
      return std::unexpected(SpawnError{SpawnErrorKind::NotIdle, decision.message()});
  }
  return {};
}

}  // namespace nurv
