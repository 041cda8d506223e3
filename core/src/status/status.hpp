#pragma once
// The worker's status as the page sees it (StatusView), the worker's own answer on its status
// endpoint (SidecarStatus), and the credit wallet carried inside both.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nurv {

struct WalletEvent {
  std::string id;
  std::string kind;
  std::int64_t amount_units = 0;
  std::optional<std::string> job_id;
  std::optional<std::string> model_key;
  std::string created_at;

  bool operator==(const WalletEvent&) const = default;
};

struct WalletSnapshot {
  std::string currency;
  bool spendable = false;
  bool beta = false;
  std::int64_t balance_units = 0;
  std::int64_t today_earned_units = 0;
  std::int64_t lifetime_earned_units = 0;
  std::vector<WalletEvent> recent;

  bool operator==(const WalletSnapshot&) const = default;
};

// The worker's reply to GET /status; read only.
struct SidecarStatus {
  std::string state;
  std::optional<std::string> job_id;
  std::optional<std::string> model;
  std::uint64_t jobs_completed = 0;
  std::uint64_t tokens_produced = 0;
  std::uint64_t uptime_ms = 0;
  std::optional<WalletSnapshot> wallet;

  bool operator==(const SidecarStatus&) const = default;
};

struct StatusView {
  std::string state;
  std::optional<std::string> job_id;
  std::optional<std::string> model;
  std::uint64_t jobs_completed = 0;
  std::uint64_t tokens_produced = 0;
  std::uint64_t uptime_ms = 0;
  std::uint32_t restarts = 0;
  std::optional<std::string> last_error;
  std::optional<WalletSnapshot> wallet;

  // "DOWN" with zero counters and no job, model or wallet.
  static StatusView down(std::uint32_t restarts, std::optional<std::string> last_error);
  // The shape of down() with the given lifecycle state text.
  static StatusView lifecycle(std::string state, std::uint32_t restarts,
                              std::optional<std::string> last_error);
  // The worker's own report, with the supervisor's restart count and no error.
  static StatusView running(SidecarStatus reply, std::uint32_t restarts);

  bool operator==(const StatusView&) const = default;
};

// Compact JSON; absent optional values leave their key out.
std::string to_json(const StatusView& view);

}  // namespace nurv
