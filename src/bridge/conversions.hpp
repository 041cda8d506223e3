#pragma once
// The worker core's error values as CoreErrors: the code is the error's kind (or, for a chat, its
// own code, including one the worker reported), the message its display text, unchanged.

#include "bridge/core_error.hpp"

namespace nurv {
struct SpawnError;
struct RevokeError;
struct ChatError;
}  // namespace nurv
namespace nurv::policy {
struct PolicyError;
}  // namespace nurv::policy

namespace nurv::bridge {

CoreError to_core_error(SpawnError&& error);
CoreError to_core_error(policy::PolicyError&& error);
CoreError to_core_error(RevokeError&& error);
CoreError to_core_error(ChatError&& error);

}  // namespace nurv::bridge
