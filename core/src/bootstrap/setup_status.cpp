/*
 * Turns the setup record into JSON for the page. Each phase maps to a lowercase word, each
 * optional field becomes its value or null, and the compact form is that object dumped without
 * blanks.
 */
#include "bootstrap/setup_status.hpp"

namespace nurv {

std::string_view phase_text(SetupPhase phase) {
  switch (phase) {
    case SetupPhase::Checking:
      return "checking";
    case SetupPhase::Required:
      return "required";
    case SetupPhase::Ready:
      return "ready";
    case SetupPhase::Downloading:
      return "downloading";
    case SetupPhase::Verifying:
      return "verifying";
    case SetupPhase::Installing:
      return "installing";
    case SetupPhase::Starting:
      return "starting";
    case SetupPhase::Pulling:
      return "pulling";
    case SetupPhase::Error:
      return "error";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; it falls
  // back to the error word.
  return "error";
}

namespace {

// Wraps an optional so that its key is always written, with null standing for an absent value.
template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const SetupStatus& status) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["running"] = status.running;
  json["phase"] = phase_text(status.phase);
  json["message"] = status.message;
  json["downloadedBytes"] = or_null(status.downloaded_bytes);
  json["totalBytes"] = or_null(status.total_bytes);
  json["error"] = or_null(status.error);
  json["ollamaInstalled"] = status.ollama_installed;
  json["ollamaRunning"] = status.ollama_running;
  json["modelInstalled"] = status.model_installed;
  json["ready"] = status.ready;
  json["ollamaPath"] = or_null(status.ollama_path);
  return json;
}

std::string to_compact_json(const SetupStatus& status) {
  // The replace handler puts U+FFFD in place of bytes that are not valid UTF-8, instead of
  // throwing on them.
  return to_json(status).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace nurv
