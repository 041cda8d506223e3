#include "supervisor/launch_log.hpp"

#include <array>
#include <string>
#include <utility>

#include "supervisor/supervisor.hpp"
#include "supervisor/threads.hpp"
#include "unicode/unicode.hpp"

namespace nurv {

namespace {

// Where a piece of an overlong line ends: after at most `longest` bytes, but not inside a UTF-8
// sequence that may still be whole (which would turn a good character into U+FFFD) and not
// after a carriage return (which would read as a line end in the log). Always after at least
// one byte. Only the bytes before the cut decide it.
std::size_t piece_end(std::string_view line, std::size_t longest) {
  std::size_t cut = longest;
  const std::size_t open = unicode::incomplete_tail(line.substr(0, cut));
  if (open < cut) cut -= open;
  if (cut > 1 && line[cut - 1] == '\r') --cut;
  return cut;
}

void log_output_line(LaunchLog& log, const OutputLine& line) {
  std::string text;
  text.reserve(line.text.size() + 1);
  text.append(line.text);
  text.push_back('\n');
  append_log(log, text);
}

}  // namespace

void append_log(LaunchLog& log, std::string_view text) {
  std::lock_guard lock(log.mutex);
  (void)log.file.append(text);
}

LineSplitter::LineSplitter(std::function<void(const OutputLine&)> on_line, std::size_t longest_held)
    : on_line_(std::move(on_line)), longest_held_(longest_held) {}

void LineSplitter::feed(std::string_view bytes) {
  pending_.append(bytes);
  std::size_t start = 0;
  // Each byte is searched once: the search starts where the last one stopped.
  for (std::size_t end; (end = pending_.find('\n', scanned_)) != std::string::npos;) {
    hand_on(std::string_view(pending_).substr(start, end - start), Ending::line_feed);
    start = scanned_ = end + 1;
  }
  // A line still waiting for its line feed is cut where the same line would be cut whole.
  start += hand_on(std::string_view(pending_).substr(start), Ending::open);
  if (start > 0) pending_.erase(0, start);
  scanned_ = pending_.size();
}

void LineSplitter::finish() {
  if (!pending_.empty()) hand_on(pending_, Ending::end_of_stream);
  pending_.clear();
  scanned_ = 0;
}

std::size_t LineSplitter::hand_on(std::string_view line, Ending ending) {
  // Whether what is left of the line is longer than a piece may be. A carriage return at the
  // end of a line with a line feed is not part of its text; for an open line whose last held
  // byte is one, that is not known yet, so it waits for the next byte.
  const auto too_long = [&](std::string_view rest) {
    switch (ending) {
      case Ending::line_feed:
        return rest.size() - (rest.ends_with('\r') ? 1 : 0) > longest_held_;
      case Ending::end_of_stream:
        return rest.size() > longest_held_;
      case Ending::open:
        return rest.size() > longest_held_ + 1 ||
               (rest.size() == longest_held_ + 1 && !rest.ends_with('\r'));
    }
    return false;
  };
  std::size_t at = 0;
  while (too_long(line.substr(at))) {
    const std::size_t cut = piece_end(line.substr(at), longest_held_);
    deliver(line.substr(at, cut), false);
    at += cut;
  }
  if (ending == Ending::open) return at;
  std::string_view rest = line.substr(at);
  if (ending == Ending::line_feed && rest.ends_with('\r')) rest.remove_suffix(1);
  deliver(rest, true);
  return line.size();
}

void LineSplitter::deliver(std::string_view text, bool ends_line) {
  const bool whole_line = !in_long_line_ && ends_line;
  in_long_line_ = !ends_line;
  if (unicode::is_valid_utf8(text)) {
    on_line_(OutputLine{text, true, ends_line, whole_line});
  } else {
    const std::string replaced = unicode::to_utf8_lossy(text);
    on_line_(OutputLine{replaced, false, ends_line, whole_line});
  }
}

void read_lines(platform::PipeEnd& pipe, const std::function<void(const OutputLine&)>& on_line,
                std::size_t longest_held) {
  std::array<char, 8192> buffer;
  LineSplitter splitter(on_line, longest_held);
  for (;;) {
    auto got = pipe.read(buffer);
    if (!got || *got == 0) break;
    splitter.feed(std::string_view(buffer.data(), *got));
  }
  splitter.finish();
}

std::expected<void, platform::SystemError> start_stdout_reader(
    std::shared_ptr<Supervisor> supervisor, std::uint32_t launch, std::shared_ptr<LaunchLog> log,
    platform::PipeEnd pipe) {
  return start_thread([supervisor = std::move(supervisor), launch, log = std::move(log),
                       pipe = std::move(pipe)]() mutable {
    read_lines(pipe, [&](const OutputLine& line) {
      log_output_line(*log, line);
      if (!line.valid_utf8 || !line.whole_line) return;
      auto port = parse_status_port_line(line.text);
      if (!port) return;
      auto inner = supervisor->lock();
      // A late line of an earlier launch must not announce a port for the current one.
      if (inner->attempts != launch) return;
      inner->status_port = *port;
      if (inner->pid) inner->state = WorkerState::Running;
      supervisor->changed().notify_all();
    });
  });
}

std::expected<void, platform::SystemError> start_log_reader(std::shared_ptr<LaunchLog> log,
                                                            platform::PipeEnd pipe) {
  return start_thread([log = std::move(log), pipe = std::move(pipe)]() mutable {
    read_lines(pipe, [&](const OutputLine& line) { log_output_line(*log, line); });
  });
}

}  // namespace nurv
