#pragma once
// The user's participation limits (policy.json) and their JSON forms.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "policy/active_hours.hpp"

namespace nurv::policy {

inline constexpr const char* kDefaultOllamaModel = "qrb5";
inline constexpr const char* kDefaultOllamaHost = "http://127.0.0.1:11434";

// Members in key order; the initialisers are the defaults that missing keys take.
struct Policy {
  bool enabled = false;
  std::string backend = "ollama";
  std::optional<std::string> ollama_model = kDefaultOllamaModel;
  std::optional<std::string> ollama_host = kDefaultOllamaHost;
  std::uint64_t vram_budget_mib = 0;
  std::uint64_t model_storage_quota_bytes = 0;
  std::uint32_t idle_only_minutes = 0;  // 0: no idle condition
  std::optional<ActiveHours> active_hours;
  bool autostart = false;  // stored and returned only

  bool operator==(const Policy&) const = default;
};

// Strict readers ("struct Policy", "struct ActiveHours" in faults), for the strict JSON reader.
json::Status read_value(json::Reader& r, Policy& out);
json::Status read_value(json::Reader& r, ActiveHours& out);

// A whole text holding one Policy (object or array form), nothing but white space after it.
json::Result<Policy> read_policy_json(std::string_view text);

// The compact form (command answers) and the two-space indented settings-file form.
std::string policy_to_compact_json(const Policy& policy);
std::string policy_to_settings_json(const Policy& policy);

}  // namespace nurv::policy
