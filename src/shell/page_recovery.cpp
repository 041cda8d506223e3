/*
 * Keeps the recovery and unresponsiveness bookkeeping as plain state driven by times that the
 * caller passes in, so no clock is read here. A backend calls failed on each process end, started
 * when the queued recovery runs, and shown_again once the page shows. The parsers read the test
 * limits from environment text.
 */
#include "shell/page_recovery.hpp"

#include <charconv>
#include <cstring>

namespace nurv::shell {

PageRecovery::Decision PageRecovery::failed(Clock::time_point now) {
  if (given_up_) return {Step::GivenUp};
  if (waiting_) return {Step::Waiting};
  // Those older than the spell are forgotten, unless no recovery has shown the page since.
  while (recent_.size() > unsettled_ && now - recent_.front() >= limits_.spell) {
    recent_.pop_front();
  }
  if (recent_.size() >= limits_.attempts) {
    given_up_ = true;
    return {Step::GiveUp};
  }
  auto pause = limits_.first_pause;
  // With the defaults, recoveries wait 250, 500 and 1000 ms; a fourth failure within the spell
  // finds three entries and gives up.
  for (std::size_t i = 0; i < recent_.size(); ++i) pause *= 2;
  recent_.push_back(now);
  ++unsettled_;
  waiting_ = true;
  return {Step::Recover, pause};
}

void PageRecovery::started() {
  waiting_ = false;
}

void PageRecovery::shown_again() {
  // A recovery asked for since still has to show the page itself.
  unsettled_ = waiting_ ? 1 : 0;
}

void Unresponsiveness::restart(Clock::time_point now) {
  first_.reset();
  last_ = now;
  answered_ = false;
}

bool Unresponsiveness::reported(Clock::time_point now) {
  // A gap over half the limit counts as an answer and starts the run afresh: with a 30 s limit,
  // reports at 0, 5 and 10 s, then one at 30 s (a 20 s gap), count from 30 s again.
  if (long_gap(now)) answered_ = true;
  if (!first_ || long_gap(now)) first_ = now;
  last_ = now;
  // Reports every 5 s from 0 s return true at 30 s, and first_ is cleared so the next report
  // starts a new run.
  if (now - *first_ < limit_) return false;
  first_.reset();
  return true;
}

bool Unresponsiveness::answered(Clock::time_point now) const {
  return answered_ || long_gap(now);
}

std::optional<std::chrono::milliseconds> positive_milliseconds(const char* text) {
  if (!text) return std::nullopt;
  long long ms = 0;
  const char* end = text + std::strlen(text);
  auto [at, error] = std::from_chars(text, end, ms);
  // Trailing text, overflow, zero and negative values all give nothing, so "250ms" and "0" both
  // fail.
  if (error != std::errc() || at != end || ms <= 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

RecoveryLimits recovery_limits(const char* spell_ms) {
  RecoveryLimits limits;
  if (auto spell = positive_milliseconds(spell_ms)) limits.spell = *spell;
  return limits;
}

std::chrono::milliseconds unresponsive_limit(const char* limit_ms) {
  return positive_milliseconds(limit_ms).value_or(std::chrono::seconds(30));
}

std::string page_lost_text(std::string_view app_name) {
  // An empty name reads as "the program" in both places in the sentence.
  const std::string name(app_name.empty() ? std::string_view("the program") : app_name);
  return "The page cannot be shown. The worker goes on as before. To see the page again, quit " +
         name + " from its tray icon or close this window, then start " + name + " again.";
}

}  // namespace nurv::shell
