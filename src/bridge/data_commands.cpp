// Commands on the data folder and its files: dataDir, dataDirStatus, loadPolicy, savePolicy,
// readLogTail, readRecoveryCode.

#include <fmt/format.h>

#include "bridge/answer.hpp"
#include "bridge/commands.hpp"
#include "bridge/conversions.hpp"
#include "paths/display.hpp"
#include "paths/file_io.hpp"
#include "paths/log_tail.hpp"
#include "policy/policy.hpp"
#include "policy/policy_file.hpp"
#include "unicode/unicode.hpp"

namespace nurv::bridge::commands {
namespace {

// Default cap of 64 KiB on the bytes readLogTail returns when maxBytes is absent.
constexpr std::uint64_t kDefaultLogTailBytes = 65536;

// File name, under the data folder, that holds the recovery code.
constexpr std::string_view kRecoveryCodeFile = "recovery-code";

}  // namespace

Answer data_dir(app::AppState& state, const Args&) {
  return answer_ok(json_string(paths::display_path(state.data_dir)));
}

// Answers {path, legacyFallback, warning}, where warning is JSON null when the state holds no
// warning text.
Answer data_dir_status(app::AppState& state, const Args&) {
  std::string out = "{\"path\":";
  out += json_string(paths::display_path(state.data_dir));
  out += ",\"legacyFallback\":";
  out += state.legacy_fallback ? "true" : "false";
  out += ",\"warning\":";
  out += state.data_dir_warning ? json_string(*state.data_dir_warning) : std::string(kJsonNull);
  out += '}';
  return answer_ok(std::move(out));
}

// read_policy yields an error, an empty value or a policy. An empty value answers JSON null rather
// than an error.
Answer load_policy(app::AppState& state, const Args&) {
  auto policy = policy::read_policy(state.data_dir);
  if (!policy) return answer_error(to_core_error(std::move(policy.error())));
  if (!*policy) return answer_null();
  return answer_ok(policy::policy_to_compact_json(**policy));
}

// A malformed policy argument is a refusal that names the argument, while a failed write is a
// CoreError. On success the answer is the written file's display path.
Answer save_policy(app::AppState& state, const Args& args) {
  auto value = args.required_value("policy");
  if (!value) return answer_refusal(value.error());
  auto policy = policy::read_policy_json(*value);
  if (!policy) return answer_refusal(args.refusal("policy", policy.error().message));
  auto written = policy::write_policy(state.data_dir, *policy);
  if (!written) return answer_error(to_core_error(std::move(written.error())));
  return answer_ok(json_string(paths::display_path(*written)));
}

Answer read_log_tail(app::AppState& state, const Args& args) {
  auto path = args.required_text("path");
  if (!path) return answer_refusal(path.error());
  auto max_bytes = args.optional_u64("maxBytes", kDefaultLogTailBytes);
  if (!max_bytes) return answer_refusal(max_bytes.error());
  // Any failure from the tail reader becomes a LOG_READ CoreError carrying the reader's own text.
  auto tail = paths::read_log_tail(state.data_dir, *path, *max_bytes);
  if (!tail) {
    return answer_error(make_core_error(
        "LOG_READ", fmt::format("cannot read the worker log: {}", tail.error().text)));
  }
  return answer_ok(json_string(*tail));
}

Answer read_recovery_code(app::AppState& state, const Args&) {
  auto text = paths::read_file(state.data_dir / kRecoveryCodeFile);
  // A missing file is not an error: it answers null, the same as a file holding only white space.
  if (!text && text.error().is(std::errc::no_such_file_or_directory)) return answer_null();
  std::string failure;
  if (!text) {
    failure = text.error().text;
  } else if (!unicode::is_valid_utf8(*text)) {
    failure = "stream did not contain valid UTF-8";
  }
  // Read failures and invalid UTF-8 share one RECOVERY_CODE_READ error. failure stays empty only
  // when text holds valid UTF-8, so text always has a value below.
  if (!failure.empty()) {
    return answer_error(make_core_error(
        "RECOVERY_CODE_READ", fmt::format("cannot read the wallet recovery code: {}", failure)));
  }
  // Surrounding white space is dropped before the code is answered.
  std::string_view code = unicode::trim_white_space(*text);
  if (code.empty()) return answer_null();
  return answer_ok(json_string(code));
}

}  // namespace nurv::bridge::commands
