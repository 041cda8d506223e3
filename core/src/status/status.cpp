/*
 * Builds StatusView values for the page and serialises them. down() and lifecycle() give a view
 * holding only state, restarts and error. running() moves the worker's SidecarStatus reply in and
 * adds the supervisor's restart count. to_json writes the view compactly, leaves absent optionals
 * out, and nests the wallet together with its recent events.
 */
#include "status/status.hpp"

#include <utility>

#include <nlohmann/json.hpp>

namespace nurv {
namespace {

using Json = nlohmann::ordered_json;

void put_optional(Json& object, const char* key, const std::optional<std::string>& value) {
  // Unlike ControlStatus's null, an absent value leaves its key out entirely.
  if (value) object[key] = *value;
}

Json wallet_event_json(const WalletEvent& event) {
  Json object = Json::object();
  object["id"] = event.id;
  object["kind"] = event.kind;
  object["amountUnits"] = event.amount_units;
  put_optional(object, "jobId", event.job_id);
  put_optional(object, "modelKey", event.model_key);
  object["createdAt"] = event.created_at;
  return object;
}

Json wallet_json(const WalletSnapshot& wallet) {
  Json recent = Json::array();
  // Events are written in the order they have in wallet.recent.
  for (const WalletEvent& event : wallet.recent) recent.push_back(wallet_event_json(event));
  Json object = Json::object();
  object["currency"] = wallet.currency;
  object["spendable"] = wallet.spendable;
  object["beta"] = wallet.beta;
  object["balanceUnits"] = wallet.balance_units;
  object["todayEarnedUnits"] = wallet.today_earned_units;
  object["lifetimeEarnedUnits"] = wallet.lifetime_earned_units;
  object["recent"] = std::move(recent);
  return object;
}

}  // namespace

// down() is lifecycle() with the fixed state text DOWN.
StatusView StatusView::down(std::uint32_t restarts, std::optional<std::string> last_error) {
  return lifecycle("DOWN", restarts, std::move(last_error));
}

StatusView StatusView::lifecycle(std::string state, std::uint32_t restarts,
                                 std::optional<std::string> last_error) {
  StatusView view;
  view.state = std::move(state);
  view.restarts = restarts;
  view.last_error = std::move(last_error);
  return view;
}

// The reply is taken by value so its strings and wallet can be moved out; last_error stays empty.
StatusView StatusView::running(SidecarStatus reply, std::uint32_t restarts) {
  StatusView view;
  view.state = std::move(reply.state);
  view.job_id = std::move(reply.job_id);
  view.model = std::move(reply.model);
  view.jobs_completed = reply.jobs_completed;
  view.tokens_produced = reply.tokens_produced;
  view.uptime_ms = reply.uptime_ms;
  view.restarts = restarts;
  view.wallet = std::move(reply.wallet);
  return view;
}

std::string to_json(const StatusView& view) {
  Json object = Json::object();
  object["state"] = view.state;
  put_optional(object, "jobId", view.job_id);
  put_optional(object, "model", view.model);
  object["jobsCompleted"] = view.jobs_completed;
  object["tokensProduced"] = view.tokens_produced;
  object["uptimeMs"] = view.uptime_ms;
  object["restarts"] = view.restarts;
  put_optional(object, "lastError", view.last_error);
  if (view.wallet) object["wallet"] = wallet_json(*view.wallet);
  // replace swaps invalid UTF-8 in any string for U+FFFD rather than throwing.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace nurv
