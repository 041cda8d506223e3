#include "supervisor/launch_log.hpp"

#include <array>
#include <string>
#include <utility>

#include "supervisor/supervisor.hpp"
#include "supervisor/threads.hpp"
#include "unicode/unicode.hpp"

namespace nurv {

namespace {

bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Where a piece of an overlong line ends: after at most `longest` bytes, but not inside a UTF-8
// sequence (which would turn a good character into U+FFFD) and not after a carriage return
// (which may belong to the line feed that ends the line). Always after at least one byte.
std::size_t piece_end(std::string_view pending, std::size_t longest) {
  std::size_t cut = longest;
  for (int back = 0; back < 3 && cut > 1 && is_continuation(pending[cut]); ++back) --cut;
  if (cut > 1 && pending[cut - 1] == '\r') --cut;
  return cut;
}

}  // namespace

void append_log(LaunchLog& log, std::string_view text) {
  std::lock_guard lock(log.mutex);
  (void)log.file.append(text);
}

void read_lines(platform::PipeEnd& pipe, const std::function<void(const OutputLine&)>& on_line,
                std::size_t longest_held) {
  std::array<char, 8192> buffer;
  std::string pending;        // bytes after the last line feed
  std::size_t scanned = 0;    // how much of pending is known to hold no line feed
  bool in_long_line = false;  // pieces of the current line have been handed on already
  auto deliver = [&](std::string_view text, bool ended_by_line_feed, bool ends_line) {
    if (ended_by_line_feed && text.ends_with('\r')) text.remove_suffix(1);
    const bool whole_line = !in_long_line && ends_line;
    in_long_line = !ends_line;
    if (unicode::is_valid_utf8(text)) {
      on_line(OutputLine{text, true, ends_line, whole_line});
    } else {
      const std::string replaced = unicode::to_utf8_lossy(text);
      on_line(OutputLine{replaced, false, ends_line, whole_line});
    }
  };
  for (;;) {
    auto got = pipe.read(buffer);
    if (!got || *got == 0) break;
    pending.append(buffer.data(), *got);
    std::size_t start = 0;
    // Each byte is searched once: the search starts where the last one stopped.
    for (std::size_t end; (end = pending.find('\n', scanned)) != std::string::npos;) {
      deliver(std::string_view(pending).substr(start, end - start), true, true);
      start = scanned = end + 1;
    }
    if (start > 0) pending.erase(0, start);
    scanned = pending.size();
    // A line longer than the limit goes on in pieces, so that holding it stays bounded.
    while (pending.size() > longest_held) {
      const std::size_t cut = piece_end(pending, longest_held);
      deliver(std::string_view(pending).substr(0, cut), false, false);
      pending.erase(0, cut);
      scanned = pending.size();
    }
  }
  if (!pending.empty()) deliver(pending, false, true);
}

std::expected<void, platform::SystemError> start_stdout_reader(
    std::shared_ptr<Supervisor> supervisor, std::uint32_t launch, std::shared_ptr<LaunchLog> log,
    platform::PipeEnd pipe) {
  return start_thread([supervisor = std::move(supervisor), launch, log = std::move(log),
                       pipe = std::move(pipe)]() mutable {
    read_lines(pipe, [&](const OutputLine& line) {
      append_log(*log, std::string(line.text) + (line.ends_line ? "\n" : ""));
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
    read_lines(pipe, [&](const OutputLine& line) {
      append_log(*log, std::string(line.text) + (line.ends_line ? "\n" : ""));
    });
  });
}

}  // namespace nurv
