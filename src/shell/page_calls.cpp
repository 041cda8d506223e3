/*
 * Builds the page-side invoke script and the JSON answers, and routes every command through a
 * PageCall whose atomic flag lets exactly one of settle or the destructor send. run_page_call
 * gives the hook a Respond that holds a shared reference to the call, so the call lives as long as
 * any copy of it. When every copy is dropped unanswered, the destructor rejects the call.
 */
#include "shell/page_calls.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace nurv::shell {

std::string invoke_script(std::string_view transport) {
  return std::string(R"JS((() => {
  const post = )JS") +
         std::string(transport) + R"JS(;
  if (!post) return;
  const invoke = (cmd, args, _options) =>
    post(String(cmd), JSON.stringify(args ?? {}) ?? "{}").then((answer) => {
      if (answer.ok) return answer.value;
      throw answer.value;
    });
  Object.defineProperty(window, "__NURV__", { value: Object.freeze({ invoke }) });
})();)JS";
}

std::string answer_json(bool ok, std::string_view json, std::string_view extra_members) {
  std::string out = "{";
  if (!extra_members.empty()) {
    out += extra_members;
    out += ',';
  }
  // For example, answer_json(true, "", "\"id\":7") gives {"id":7,"ok":true,"value":null}.
  out += ok ? "\"ok\":true,\"value\":" : "\"ok\":false,\"value\":";
  out += json.empty() ? std::string_view("null") : json;
  out += '}';
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[7];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

PageCall::~PageCall() {
  // The exchange makes the destructor send only when no settle came first.
  if (!settled_.exchange(true)) send_(false, "\"The command ended without an answer.\"");
}

void PageCall::settle(bool ok, std::string json) {
  if (settled_.exchange(true)) return;
  send_(ok, std::move(json));
}

void run_page_call(const PageCommand& command_hook, std::string_view command, std::string_view args,
                   std::shared_ptr<PageCall> call) {
  if (command.empty() || args.empty()) {
    call->settle(false, "\"Malformed command call.\"");
    return;
  }
  if (!command_hook) {
    call->settle(false, "\"No command handler is installed.\"");
    return;
  }
  Respond respond = [call](bool ok, std::string json) { call->settle(ok, std::move(json)); };
  try {
    command_hook(command, args, std::move(respond));
  } catch (const std::exception& e) {
    // Only reached when the handler failed before answering; otherwise this is ignored.
    call->settle(false, json_string(e.what()));
  }
}

}  // namespace nurv::shell
