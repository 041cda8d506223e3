/*
 * Reads and writes the policy.json form of Policy. Reading goes through the strict record reader
 * key by key, and every key is defaulted, so a missing key keeps the member's initialiser. Writing
 * builds an ordered_json object in the struct's key order and dumps it either compact or indented.
 * Neither direction compiles or checks a stored activeHours window.
 */
#include "policy/policy.hpp"

#include <nlohmann/json.hpp>

#include "json/record.hpp"

namespace nurv::policy {
namespace {

using nlohmann::ordered_json;

ordered_json optional_text(const std::optional<std::string>& value) {
  // An absent model or host is written as null rather than left out, so every key is written each
  // time.
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json to_json(const Policy& p) {
  ordered_json j = ordered_json::object();
  j["enabled"] = p.enabled;
  j["backend"] = p.backend;
  j["ollamaModel"] = optional_text(p.ollama_model);
  j["ollamaHost"] = optional_text(p.ollama_host);
  j["vramBudgetMiB"] = p.vram_budget_mib;
  j["modelStorageQuotaBytes"] = p.model_storage_quota_bytes;
  j["idleOnlyMinutes"] = p.idle_only_minutes;
  if (p.active_hours) {
    ordered_json hours = ordered_json::object();
    hours["start"] = p.active_hours->start;
    hours["end"] = p.active_hours->end;
    // Keeps absent apart from empty: absent days become null and an empty list stays [], although
    // both mean every day once compiled.
    if (p.active_hours->days) {
      ordered_json days = ordered_json::array();
      for (const std::uint8_t day : *p.active_hours->days) days.push_back(day);
      hours["days"] = std::move(days);
    } else {
      hours["days"] = nullptr;
    }
    j["activeHours"] = std::move(hours);
  } else {
    // No window is written as null, so the activeHours key is still present.
    j["activeHours"] = nullptr;
  }
  j["autostart"] = p.autostart;
  return j;
}

}  // namespace

json::Status read_value(json::Reader& r, ActiveHours& out) {
  using json::Presence;
  // Every key is defaulted, so a missing start, end or days leaves that member as it was before
  // the read.
  return json::read_struct(r, "struct ActiveHours",
                           {
                               json::field("start", Presence::defaulted, out.start),
                               json::field("end", Presence::defaulted, out.end),
                               json::field("days", Presence::defaulted, out.days),
                           });
}

json::Status read_value(json::Reader& r, Policy& out) {
  using json::Presence;
  return json::read_struct(
      r, "struct Policy",
      {
          json::field("enabled", Presence::defaulted, out.enabled),
          json::field("backend", Presence::defaulted, out.backend),
          json::field("ollamaModel", Presence::defaulted, out.ollama_model),
          json::field("ollamaHost", Presence::defaulted, out.ollama_host),
          json::field("vramBudgetMiB", Presence::defaulted, out.vram_budget_mib),
          json::field("modelStorageQuotaBytes", Presence::defaulted, out.model_storage_quota_bytes),
          json::field("idleOnlyMinutes", Presence::defaulted, out.idle_only_minutes),
          json::field("activeHours", Presence::defaulted, out.active_hours),
          json::field("autostart", Presence::defaulted, out.autostart),
      });
}

json::Result<Policy> read_policy_json(std::string_view text) {
  return json::read_document<Policy>(text);
}

std::string policy_to_compact_json(const Policy& policy) {
  // An indent of -1 gives a single line; replace puts U+FFFD where a string holds invalid UTF-8,
  // where the default handler would throw.
  return to_json(policy).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string policy_to_settings_json(const Policy& policy) {
  // Indent 2 gives the settings-file form that write_policy stores.
  return to_json(policy).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace nurv::policy
