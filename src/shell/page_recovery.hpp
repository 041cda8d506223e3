#pragma once
// When the window shows its page again after the web view's process failed, and when it stops
// trying. Both window backends use it: a failure asks for a recovery, which the backend runs after
// the pause given; failures that come while one waits to run are served by it. A few recoveries
// are allowed within a short spell, each after a longer pause than the one before; past that the
// page is given up for the rest of the run. A failure after a quiet spell is recovered again, but
// recoveries that did not show the page again count however long ago they were: one that fails
// only when a wait of its own runs out, long after it began, is not forgotten for that.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace nurv::shell {

struct RecoveryLimits {
  std::size_t attempts = 3;                    // recoveries allowed within `spell`
  std::chrono::milliseconds spell{60'000};     // how far back recoveries count
  std::chrono::milliseconds first_pause{250};  // before the first; doubled for each next
};

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Step {
    Recover,  // run a recovery after `pause`
    Waiting,  // a recovery waits to run already and serves this failure too
    GiveUp,   // too many: stop trying and tell the user (answered once)
    GivenUp,  // given up before; nothing more to do
  };
  struct Decision {
    Step step;
    std::chrono::milliseconds pause{0};
  };

  explicit PageRecovery(RecoveryLimits limits = {}) : limits_(limits) {}

  // A web-view process failed at `now`.
  Decision failed(Clock::time_point now);
  // The recovery asked for starts now; a failure from here on needs a recovery of its own.
  void started();
  // The recovery that started has shown the page again: the page it opened works. Until one has,
  // the recoveries before it stay counted.
  void shown_again();

  bool given_up() const { return given_up_; }
  bool waiting() const { return waiting_; }

 private:
  RecoveryLimits limits_;
  std::deque<Clock::time_point> recent_;  // when the recoveries that count were asked for
  std::size_t unsettled_ = 0;  // how many of the last of them have not shown the page again
  bool waiting_ = false;
  bool given_up_ = false;
};

// Reports that a render process does not answer. The runtime repeats them every few seconds for
// as long as the process stays busy, so they lose nothing at first: only reports that go on for
// `limit`, with no gap of more than half of it between two, say that the page is lost. A gap that
// long, or as long a time without any report, says that the process answers.
class Unresponsiveness {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Unresponsiveness(std::chrono::milliseconds limit) : limit_(limit) {}

  // A new render process or web view from `now` on: none of the reports before count, and it has
  // not answered yet.
  void restart(Clock::time_point now);
  // A report at `now`: true when the reports have gone on for the limit; they count afresh then.
  bool reported(Clock::time_point now);
  // Whether the process has answered since the restart, up to `now`.
  bool answered(Clock::time_point now) const;

 private:
  bool long_gap(Clock::time_point now) const { return now - last_ > limit_ / 2; }

  std::chrono::milliseconds limit_;
  std::optional<Clock::time_point> first_;  // the first report of those without a long gap
  Clock::time_point last_;                  // the last report, or the restart
  bool answered_ = false;
};

// `text` as a positive whole number of milliseconds, or nothing (for the tests' settings).
std::optional<std::chrono::milliseconds> positive_milliseconds(const char* text);

// The limits, with the spell taken from `spell_ms` when that is a positive whole number of
// milliseconds (tests shorten it through the environment); otherwise the defaults.
RecoveryLimits recovery_limits(const char* spell_ms);

// How long a render process may go on being reported unresponsive before its page counts as
// lost: 30 s, or `limit_ms` when that is a positive whole number of milliseconds (for tests).
std::chrono::milliseconds unresponsive_limit(const char* limit_ms);

// What the window shows once it has given up on the page.
std::string page_lost_text(std::string_view app_name);

}  // namespace nurv::shell
