#pragma once
// What every backend shares about the page's calls: the script that installs
// `window.__NURV__.invoke` over the backend's own message channel, the answer the page receives,
// a call that is settled exactly once, and the hand-over of a call to the command hook.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace nurv::shell {

// The invoke entry point as a script to run at document start. `transport` is a JavaScript
// expression that gives a function `(cmd, argsText) => Promise<answer>`, where the answer is the
// object that `answer_json` makes; when it gives a false value the document gets no entry point.
std::string invoke_script(std::string_view transport);

// The answer the page receives: {"ok":true,"value":<json>} or {"ok":false,"value":<json>}, with
// an empty `json` sent as null. `extra_members` (e.g. "\"id\":7") comes first when not empty.
std::string answer_json(bool ok, std::string_view json, std::string_view extra_members = {});

// A JSON string literal holding `text`.
std::string json_string(std::string_view text);

// A page call that is answered exactly once: the first `settle` wins, later ones are ignored,
// and a call destroyed unanswered is rejected. `send` is called exactly once, from the thread
// that settles (or destroys) the call.
class PageCall {
 public:
  using Send = std::function<void(bool ok, std::string json)>;
  explicit PageCall(Send send) : send_(std::move(send)) {}
  PageCall(const PageCall&) = delete;
  PageCall& operator=(const PageCall&) = delete;
  ~PageCall();

  void settle(bool ok, std::string json);

 private:
  Send send_;
  std::atomic<bool> settled_ = false;
};

// The command hook as a page call reaches it.
using PageCommand = std::function<void(std::string_view command, std::string_view args, Respond)>;

// `hooks.command` for `app` (both must outlive the result); empty when no hook is installed.
inline PageCommand bind_command(App& app, const Hooks& hooks) {
  if (!hooks.command) return {};
  return [&app, &hooks](std::string_view command, std::string_view args, Respond respond) {
    hooks.command(app, command, args, std::move(respond));
  };
}

// Hands one call to `command` with a Respond that settles `call`. An empty command or argument
// text, an empty `command`, or an exception from it before it answered, rejects the call with a
// plain-text message.
void run_page_call(const PageCommand& command_hook, std::string_view command, std::string_view args,
                   std::shared_ptr<PageCall> call);

}  // namespace nurv::shell
