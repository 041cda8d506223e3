#include "supervisor/launch_log.hpp"

#include <array>
#include <string>
#include <thread>
#include <utility>

#include "supervisor/supervisor.hpp"
#include "unicode/unicode.hpp"

namespace nurv {

void append_log(LaunchLog& log, std::string_view text) {
  std::lock_guard lock(log.mutex);
  (void)log.file.append(text);
}

void read_lines(platform::PipeEnd& pipe, const std::function<void(const OutputLine&)>& on_line) {
  std::array<char, 8192> buffer;
  std::string pending;
  auto deliver = [&](std::string_view line, bool ended_by_line_feed) {
    if (ended_by_line_feed && line.ends_with('\r')) line.remove_suffix(1);
    if (unicode::is_valid_utf8(line)) {
      on_line(OutputLine{line, true});
    } else {
      const std::string replaced = unicode::to_utf8_lossy(line);
      on_line(OutputLine{replaced, false});
    }
  };
  for (;;) {
    auto got = pipe.read(buffer);
    if (!got || *got == 0) break;
    pending.append(buffer.data(), *got);
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      deliver(std::string_view(pending).substr(start, end - start), true);
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) deliver(pending, false);
}

void start_stdout_reader(std::shared_ptr<Supervisor> supervisor, std::uint32_t launch,
                         std::shared_ptr<LaunchLog> log, platform::PipeEnd pipe) {
  std::thread([supervisor = std::move(supervisor), launch, log = std::move(log),
               pipe = std::move(pipe)]() mutable {
    read_lines(pipe, [&](const OutputLine& line) {
      append_log(*log, std::string(line.text) + "\n");
      if (!line.valid_utf8) return;
      auto port = parse_status_port_line(line.text);
      if (!port) return;
      auto inner = supervisor->lock();
      // A late line of an earlier launch must not announce a port for the current one.
      if (inner->attempts != launch) return;
      inner->status_port = *port;
      if (inner->pid) inner->state = WorkerState::Running;
      supervisor->changed().notify_all();
    });
  }).detach();
}

void start_log_reader(std::shared_ptr<LaunchLog> log, platform::PipeEnd pipe) {
  std::thread([log = std::move(log), pipe = std::move(pipe)]() mutable {
    read_lines(pipe,
               [&](const OutputLine& line) { append_log(*log, std::string(line.text) + "\n"); });
  }).detach();
}

}  // namespace nurv
