#pragma once
// The setup record that the page polls while the model runtime is set up.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nurv {

enum class SetupPhase {
  Checking,
  Required,
  Ready,
  Downloading,
  Verifying,
  Installing,
  Starting,
  Pulling,
  Error,
};

std::string_view phase_text(SetupPhase phase);

struct SetupStatus {
  bool running = false;
  SetupPhase phase = SetupPhase::Checking;
  std::string message = "Checking this computer\u2026";
  std::optional<std::uint64_t> downloaded_bytes;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::string> error;
  bool ollama_installed = false;
  bool ollama_running = false;
  bool model_installed = false;
  bool ready = false;
  std::optional<std::string> ollama_path;

  bool operator==(const SetupStatus&) const = default;
};

// All eleven keys, in the record's order, an absent value as null.
nlohmann::ordered_json to_json(const SetupStatus& status);
// The compact JSON text of the record (no blanks, characters beyond ASCII as they are).
std::string to_compact_json(const SetupStatus& status);

}  // namespace nurv
