#pragma once
// The log file of one launch and the two threads that copy the worker's output into it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/append_file.hpp"
#include "platform/process.hpp"

namespace nurv {

class Supervisor;

// One launch's log, shared by the launch and its two reader threads; closed with the last.
struct LaunchLog {
  explicit LaunchLog(platform::AppendFile f) : file(std::move(f)) {}
  std::mutex mutex;
  platform::AppendFile file;
};

// Appends under the log's own mutex; a write error is ignored.
void append_log(LaunchLog& log, std::string_view text);

// What one pending line may hold. A longer line is handed on in pieces of at most this size,
// so that an endless line neither grows memory nor costs more than one look at each byte.
inline constexpr std::size_t kLongestHeldLine = 64 * 1024;

// One line of output as the log records it, or a piece of a line longer than the reader holds.
// Text that is not valid UTF-8 comes with U+FFFD in place of each ill-formed sequence and is
// flagged, so that nothing reads meaning into it.
struct OutputLine {
  std::string_view text;
  bool valid_utf8 = true;
  bool ends_line = true;   // false: more of the same line follows
  bool whole_line = true;  // false: a piece of a line too long to hold (also its last piece)
};

// Reads the stream line by line through an 8 KiB buffer and hands each line, without its line
// feed and one carriage return directly before that, to on_line. A last line without a line
// feed counts as a line. A line longer than longest_held goes on in pieces, each cut before a
// UTF-8 sequence or a carriage return rather than through it. Stops at the end of the stream
// or at a read error.
void read_lines(platform::PipeEnd& pipe, const std::function<void(const OutputLine&)>& on_line,
                std::size_t longest_held = kLongestHeldLine);

// The standard-output reader: logs each line and records the port of a port line. The error
// when its thread cannot be created.
std::expected<void, platform::SystemError> start_stdout_reader(
    std::shared_ptr<Supervisor> supervisor, std::uint32_t launch, std::shared_ptr<LaunchLog> log,
    platform::PipeEnd pipe);
// The standard-error reader: logs each line.
std::expected<void, platform::SystemError> start_log_reader(std::shared_ptr<LaunchLog> log,
                                                            platform::PipeEnd pipe);

}  // namespace nurv
