/*
 * Finds the runtime's executable from candidate paths built from environment variables, probes its
 * loopback HTTP server and its model list, and turns the result into the shared progress record.
 * The per-OS splitters and joiners produce the ordered candidate list, and find_ollama takes the
 * first candidate that is an existing regular file. detect chains the three checks so that a later
 * probe runs only when the earlier one succeeded. Each probe builds a fresh check client whose
 * limit covers the whole request. apply_detection only writes fields and takes no lock itself.
 */
#include "bootstrap/detection.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "bootstrap/setup_http.hpp"
#include "paths/display.hpp"

namespace nurv {

namespace {

// Joins like the OS's path type: no separator after an empty base or one that already ends in
// a separator (or, on Windows, after a bare drive such as "C:").
std::string join_windows(const std::string& base, std::string_view name) {
  // An empty base gives the bare name, so an empty PATH entry yields a relative path, which the
  // filesystem resolves against the process's working folder.
  if (base.empty()) return std::string(name);
  const char last = base.back();
  // For a base of "C:" the result is "C:ollama.exe", the drive-relative form, with no separator
  // inserted.
  const bool bare_drive = base.size() == 2 && base[1] == ':';
  if (last == '\\' || last == '/' || bare_drive) return base + std::string(name);
  return base + "\\" + std::string(name);
}

std::string join_linux(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return base + std::string(name);
  return base + "/" + std::string(name);
}

bool names_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  // With the error_code overload, a missing, unreadable or non-file path gives false instead of
  // throwing.
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::vector<std::string> split_search_path_windows(std::string_view value) {
  std::vector<std::string> entries;
  std::string current;
  bool quoted = false;
  for (const char c : value) {
    // Quotes only toggle the state and are never copied. For example, a;"b;c";d splits into "a",
    // "b;c" and "d".
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  // The last entry is always pushed, so an empty value gives one empty entry, and a trailing ";"
  // adds an empty entry at the end.
  entries.push_back(std::move(current));
  return entries;
}

std::vector<std::string> split_search_path_linux(std::string_view value) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (;;) {
    // "/usr/bin::/bin" splits into "/usr/bin", "" and "/bin"; an empty value gives one empty
    // entry.
    const std::size_t colon = value.find(':', start);
    if (colon == std::string_view::npos) {
      entries.emplace_back(value.substr(start));
      return entries;
    }
    entries.emplace_back(value.substr(start, colon - start));
    start = colon + 1;
  }
}

std::vector<std::string> ollama_candidates_windows(const EnvLookup& env) {
  constexpr std::string_view name = "ollama.exe";
  std::vector<std::string> candidates;
  // Order matters, because find_ollama stops at the first hit: the per-user install wins over the
  // program folders, and those win over PATH. An unset variable adds no candidate.
  if (auto local = env("LOCALAPPDATA")) {
    candidates.push_back(
        join_windows(join_windows(join_windows(*local, "Programs"), "Ollama"), name));
  }
  for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)"}) {
    if (auto folder = env(variable)) {
      candidates.push_back(join_windows(join_windows(*folder, "Ollama"), name));
    }
  }
  if (auto path = env("PATH")) {
    for (const auto& entry : split_search_path_windows(*path)) {
      candidates.push_back(join_windows(entry, name));
    }
  }
  return candidates;
}

std::vector<std::string> ollama_candidates_linux(const EnvLookup& env) {
  std::vector<std::string> candidates;
  if (auto path = env("PATH")) {
    for (const auto& entry : split_search_path_linux(*path)) {
      candidates.push_back(join_linux(entry, "ollama"));
    }
  }
  return candidates;
}

std::optional<std::filesystem::path> find_ollama(const SetupConfig& config) {
  const auto candidates = setup_on_windows ? ollama_candidates_windows(config.env)
                                           : ollama_candidates_linux(config.env);
  for (const auto& candidate : candidates) {
    auto path = paths::path_from_utf8(candidate);
    // The first existing regular file wins; later candidates are never checked.
    if (names_regular_file(path)) return path;
  }
  return std::nullopt;
}

bool ollama_server_running(const SetupConfig& config) {
  // If the client cannot be built, the server counts as not running.
  auto client = http_check_client(config, config.server_check_limit);
  if (!client) return false;
  bool answered = false;
  platform::HttpReceiver receiver;
  receiver.on_head = [&](const platform::HttpHead& head) {
    answered = is_success_status(head.status);
    return platform::BodyFlow::Stop;  // the body is not read
  };
  (void)client->exchange(platform::http_get(config.runtime_url("/api/version")), receiver);
  return answered;
}

bool model_present(const SetupConfig& config) {
  auto client = http_check_client(config, config.model_check_limit);
  if (!client) return false;
  std::string body;
  platform::HttpReceiver receiver;
  // A body beyond the limit is not read on: a peer on the port cannot fill the memory.
  receiver.on_body = [&](std::span<const char> piece) {
    // Because each append keeps body within the limit, the subtraction cannot wrap. With a 4 MiB
    // limit, a body 10 bytes short of it and a 20-byte piece, the check stops the exchange.
    if (piece.size() > config.tags_body_limit - body.size()) return platform::BodyFlow::Stop;
    body.append(piece.data(), piece.size());
    return platform::BodyFlow::Continue;
  };
  // A body over the limit stops the exchange, which arrives here as a failed exchange, so the
  // check gives false.
  if (!client->exchange(platform::http_get(config.runtime_url("/api/tags")), receiver))
    return false;
  return model_in_tags(body, config.model_name);
}

bool model_in_tags(std::string_view body, std::string_view model) {
  // Parsing without exceptions marks malformed text as discarded instead of throwing.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return false;
  const auto models = json.find("models");
  if (models == json.end() || !models->is_array()) return false;
  for (const auto& entry : *models) {
    if (!entry.is_object()) continue;
    const auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) continue;
    const auto& text = name->get_ref<const std::string&>();
    if (text == model) return true;
    // A tagged name matches only with a colon directly after the model name: "base" matches
    // "base:7b" but not "base2" or "base-x:7b".
    if (text.size() > model.size() && text.starts_with(model) && text[model.size()] == ':') {
      return true;
    }
  }
  return false;
}

SetupDetection detect(const SetupConfig& config) {
  SetupDetection detection;
  detection.ollama_path = find_ollama(config);
  detection.installed = detection.ollama_path.has_value();
  // Short-circuiting means the server is probed only when the executable was found, and the model
  // list only when the server answered.
  detection.server_running = detection.installed && ollama_server_running(config);
  detection.model_installed = detection.server_running && model_present(config);
  return detection;
}

void apply_detection(SetupStatus& status, const SetupDetection& detection) {
  status.ollama_installed = detection.installed;
  status.ollama_running = detection.server_running;
  status.model_installed = detection.model_installed;
  // The path is cleared first, so that a path from an earlier detection does not stay when none is
  // found now.
  status.ollama_path.reset();
  if (detection.ollama_path) status.ollama_path = paths::display_path(*detection.ollama_path);
  status.ready = detection.installed && detection.server_running && detection.model_installed;
  // The branches report the first missing piece in order (install, server, model). Only the case
  // where all three are present sets Ready.
  if (!detection.installed) {
    status.phase = SetupPhase::Required;
    status.message =
        "Ollama is not installed. NURV can install it and download the QRB5 model for you.";
  } else if (!detection.server_running) {
    status.phase = SetupPhase::Required;
    status.message =
        "Ollama is installed but not running. Finish setup to start it and get the QRB5 model.";
  } else if (detection.model_installed) {
    status.phase = SetupPhase::Ready;
    status.message = "Ollama and the QRB5 model are ready on this computer.";
  } else {
    status.phase = SetupPhase::Required;
    status.message = "Ollama is ready, but the QRB5 model is missing. Finish setup to download it.";
  }
}

}  // namespace nurv
