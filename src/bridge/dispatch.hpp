#pragma once
// The command bridge: the page's eighteen named commands, answered with JSON. Independent of any
// window: the shell only carries names, argument objects and answers to and from the page.

#include <functional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"

namespace nurv::bridge {

// ok: the result's JSON text. Otherwise the rejection: a CoreError object's JSON, or a JSON string
// holding the shell's own plain-text refusal (unknown command, missing or malformed argument).
struct Answer {
  bool ok;
  std::string json;
};

// Called exactly once: on the calling thread for the synchronous commands, on a pool thread for
// workerChat.
using Reply = std::function<void(Answer)>;

// Runs one command. All commands but workerChat run to their end before this returns.
void dispatch(app::AppState& state, std::string_view command, std::string_view args_json,
              Reply reply);

}  // namespace nurv::bridge
