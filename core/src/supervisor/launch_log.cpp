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

void read_lines(platform::PipeEnd& pipe, const std::function<void(std::string_view)>& on_line) {
  std::array<char, 8192> buffer;
  std::string pending;
  // Hands one line on; false when it is not valid UTF-8, which ends the reader.
  auto deliver = [&](std::string_view line, bool ended_by_line_feed) {
    if (ended_by_line_feed && line.ends_with('\r')) line.remove_suffix(1);
    if (!unicode::is_valid_utf8(line)) return false;
    on_line(line);
    return true;
  };
  for (;;) {
    auto got = pipe.read(buffer);
    if (!got || *got == 0) break;
    pending.append(buffer.data(), *got);
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      if (!deliver(std::string_view(pending).substr(start, end - start), true)) return;
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) deliver(pending, false);
}

void start_stdout_reader(std::shared_ptr<Supervisor> supervisor, std::uint32_t launch,
                         std::shared_ptr<LaunchLog> log, platform::PipeEnd pipe) {
  std::thread([supervisor = std::move(supervisor), launch, log = std::move(log),
               pipe = std::move(pipe)]() mutable {
    read_lines(pipe, [&](std::string_view line) {
      append_log(*log, std::string(line) + "\n");
      auto port = parse_status_port_line(line);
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
    read_lines(pipe, [&](std::string_view line) { append_log(*log, std::string(line) + "\n"); });
  }).detach();
}

}  // namespace nurv
