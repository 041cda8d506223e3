#pragma once
// Detection: is the runtime installed, does its server answer, is the model present.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bootstrap/setup_config.hpp"
#include "bootstrap/setup_status.hpp"

namespace nurv {

struct SetupDetection {
  std::optional<std::filesystem::path> ollama_path;
  bool installed = false;
  bool server_running = false;
  bool model_installed = false;
};

// Search-path splitting. Windows: ";" separates, a double-quoted stretch may hold ";" and its
// quotes are dropped. Linux: ":" separates. An empty entry stays (the current folder).
std::vector<std::string> split_search_path_windows(std::string_view value);
std::vector<std::string> split_search_path_linux(std::string_view value);

// Every place the runtime's executable is looked for, in order, as UTF-8 path text.
// Windows: the per-user and the two program folders, then PATH, with "ollama.exe".
// Linux: PATH, with "ollama".
std::vector<std::string> ollama_candidates_windows(const EnvLookup& env);
std::vector<std::string> ollama_candidates_linux(const EnvLookup& env);

// The first candidate of this OS's rules that names an existing regular file (links followed).
std::optional<std::filesystem::path> find_ollama(const SetupConfig& config);

// GET /api/version answers with a status of 200 to 299 within the server-check limit.
bool ollama_server_running(const SetupConfig& config);
// GET /api/tags lists the model (the reply's status is not looked at). A body longer than the
// configured limit counts as no model.
bool model_present(const SetupConfig& config);
// The tags body lists a model named exactly `model` or `model:<tag>`.
bool model_in_tags(std::string_view body, std::string_view model);

// Runs the three checks in turn; a later one only when the earlier one succeeded.
SetupDetection detect(const SetupConfig& config);

// Writes a detection into the record (booleans, path, ready, phase, message); the caller holds
// the record's mutex.
void apply_detection(SetupStatus& status, const SetupDetection& detection);

}  // namespace nurv
