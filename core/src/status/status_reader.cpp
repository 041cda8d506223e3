/*
 * Strict readers for the worker's GET /status reply. Each read_value lists one struct's JSON keys
 * and whether each key must appear; the nested wallet and its recent events go to the overloads
 * declared for those types. read_sidecar_status reads the whole body as one SidecarStatus and
 * reduces any fault to its text.
 */
#include "status/status_reader.hpp"

#include "json/record.hpp"

namespace nurv {

using json::field;
using json::Presence;

json::Status read_value(json::Reader& reader, WalletEvent& event) {
  // The id, kind, amount and creation time are required; only jobId and modelKey may be missing.
  return json::read_struct(reader, "struct WalletEvent",
                           {
                               field("id", Presence::required, event.id),
                               field("kind", Presence::required, event.kind),
                               field("amountUnits", Presence::required, event.amount_units),
                               field("jobId", Presence::optional, event.job_id),
                               field("modelKey", Presence::optional, event.model_key),
                               field("createdAt", Presence::required, event.created_at),
                           });
}

json::Status read_value(json::Reader& reader, WalletSnapshot& wallet) {
  // Every wallet key is required, recent included, so a wallet with no events must still carry a
  // list for recent.
  return json::read_struct(
      reader, "struct WalletSnapshot",
      {
          field("currency", Presence::required, wallet.currency),
          field("spendable", Presence::required, wallet.spendable),
          field("beta", Presence::required, wallet.beta),
          field("balanceUnits", Presence::required, wallet.balance_units),
          field("todayEarnedUnits", Presence::required, wallet.today_earned_units),
          field("lifetimeEarnedUnits", Presence::required, wallet.lifetime_earned_units),
          field("recent", Presence::required, wallet.recent),
      });
}

json::Status read_value(json::Reader& reader, SidecarStatus& status) {
  // jobId, model and wallet may be missing, while state and the three counters are required; a
  // body without uptimeMs fails with a missing-field fault.
  return json::read_struct(reader, "struct SidecarStatus",
                           {
                               field("state", Presence::required, status.state),
                               field("jobId", Presence::optional, status.job_id),
                               field("model", Presence::optional, status.model),
                               field("jobsCompleted", Presence::required, status.jobs_completed),
                               field("tokensProduced", Presence::required, status.tokens_produced),
                               field("uptimeMs", Presence::required, status.uptime_ms),
                               field("wallet", Presence::optional, status.wallet),
                           });
}

std::expected<SidecarStatus, std::string> read_sidecar_status(std::string_view body) {
  auto status = json::read_document<SidecarStatus>(body);
  // The structured fault is reduced to its text.
  if (!status) return std::unexpected(status.error().text());
  return std::move(*status);
}

}  // namespace nurv
