/*
 * Routes a command name to its body. workerChat is posted to the chat pool, and the seventeen
 * others are looked up in a fixed table and run on the calling thread. Both paths parse the
 * argument object with Args::parse before any body runs, so a malformed object is a refusal.
 * Thrown std::exceptions become answers so reply still runs; the chat task also catches any other
 * throw.
 */
#include "bridge/dispatch.hpp"

#include <array>
#include <exception>

#include <fmt/format.h>

#include "bridge/answer.hpp"
#include "bridge/commands.hpp"

namespace nurv::bridge {
namespace {

using Body = Answer (*)(app::AppState&, const Args&);

struct Command {
  std::string_view name;
  Body body;
};

// Table of the synchronous commands, searched in order. The first entry whose name matches is run,
// so names must not repeat.
constexpr std::array<Command, 17> kSyncCommands{{
    {"dataDir", commands::data_dir},
    {"dataDirStatus", commands::data_dir_status},
    {"coreStatus", commands::core_status},
    {"sidecarStatus", commands::sidecar_status},
    {"spawnSidecar", commands::spawn_sidecar},
    {"pauseSidecar", commands::pause_sidecar},
    {"resumeSidecar", commands::resume_sidecar},
    {"killSidecar", commands::kill_sidecar},
    {"revokeWorker", commands::revoke_worker},
    {"loadPolicy", commands::load_policy},
    {"savePolicy", commands::save_policy},
    {"readLogTail", commands::read_log_tail},
    {"readRecoveryCode", commands::read_recovery_code},
    {"checkWorkerSetup", commands::check_worker_setup},
    {"workerSetupStatus", commands::worker_setup_status},
    {"startWorkerSetup", commands::start_worker_setup},
    {"cancelWorkerSetup", commands::cancel_worker_setup},
}};

constexpr std::string_view kWorkerChat = "workerChat";

// Shared by both paths: when the arguments cannot be parsed, the answer is a refusal and the body
// is never called.
Answer run(app::AppState& state, std::string_view name, Body body, std::string_view args_json) {
  auto args = Args::parse(name, args_json);
  if (!args) return answer_refusal(args.error());
  return body(state, *args);
}

// The chat task's own failure (it threw), as the chat's error.
Answer chat_task_failed(std::string_view why) {
  return answer_error(make_core_error("CHAT_FAILED", fmt::format("chat task failed: {}", why)));
}

void dispatch_chat(app::AppState& state, std::string_view args_json, Reply reply) {
  // The arguments are copied into a string because the task outlives this call and args_json is
  // only a view. state is captured by reference, so the AppState must outlive every queued task.
  auto task = [&state, args = std::string(args_json), reply]() {
    Answer answer;
    try {
      answer = run(state, kWorkerChat, commands::worker_chat, args);
    } catch (const std::exception& error) {
      answer = chat_task_failed(error.what());
    } catch (...) {
      answer = chat_task_failed("unknown failure");
    }
    reply(std::move(answer));
  };
  // If posting throws, the failure is answered here at once as CHAT_FAILED.
  try {
    state.chat_pool.post(std::move(task));
  } catch (const std::exception& error) {
    reply(chat_task_failed(error.what()));
  }
}

}  // namespace

void dispatch(app::AppState& state, std::string_view command, std::string_view args_json,
              Reply reply) {
  // workerChat is checked before the table, which does not list it.
  if (command == kWorkerChat) {
    dispatch_chat(state, args_json, std::move(reply));
    return;
  }
  for (const Command& entry : kSyncCommands) {
    if (entry.name != command) continue;
    // A throwing synchronous body becomes a plain-text refusal rather than a CoreError.
    Answer answer;
    try {
      answer = run(state, entry.name, entry.body, args_json);
    } catch (const std::exception& error) {
      // Nothing may escape into the window's event loop; the caller still gets its one answer.
      answer = answer_refusal(fmt::format("command {} failed: {}", entry.name, error.what()));
    }
    reply(std::move(answer));
    return;
  }
  // No table entry matched, so the name is refused as unknown.
  reply(answer_refusal(unknown_command_refusal(command)));
}

}  // namespace nurv::bridge
