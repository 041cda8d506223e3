/*
 * Maps each core error type to a CoreError. Spawn and revoke errors use their kind's name as the
 * code, policy errors always get POLICY_INVALID, and chat errors keep their own code. Every
 * message moves across unchanged.
 */
#include "bridge/conversions.hpp"

#include "chat/chat.hpp"
#include "policy/policy_file.hpp"
#include "revoke/revoke.hpp"
#include "supervisor/supervisor.hpp"

namespace nurv::bridge {

CoreError to_core_error(SpawnError&& error) {
  return make_core_error(kind_name(error.kind), std::move(error.message));
}

CoreError to_core_error(policy::PolicyError&& error) {
  return make_core_error("POLICY_INVALID", std::move(error.message));
}

CoreError to_core_error(RevokeError&& error) {
  return make_core_error(revoke_error_kind_name(error.kind), std::move(error.message));
}

CoreError to_core_error(ChatError&& error) {
  return CoreError{std::move(error.code), std::move(error.message)};
}

}  // namespace nurv::bridge
