#pragma once
// The participation gate: may a worker start now, under this policy?

#include <cstdint>
#include <optional>
#include <string>

#include "policy/policy.hpp"

namespace nurv::policy {

struct GateDecision {
  enum class Kind { Allow, Disabled, OutsideActiveHours, NotIdle, IdleUnknown };
  Kind kind = Kind::Allow;
  std::uint64_t idle_minutes = 0;      // NotIdle: whole minutes idle, rounded down
  std::uint32_t required_minutes = 0;  // NotIdle, IdleUnknown

  bool operator==(const GateDecision&) const = default;
  // The decision's text, e.g. "machine idle for 4 min; policy requires 5 min".
  std::string message() const;
};

// minute: of the local day; weekday: 1 Monday .. 7 Sunday; idle_millis: since the last user
// input, nothing when unknown. Tests, in order: enabled, active hours, idle time.
GateDecision gate(const Policy& policy, std::uint16_t minute, std::uint8_t weekday,
                  std::optional<std::uint64_t> idle_millis);

}  // namespace nurv::policy
