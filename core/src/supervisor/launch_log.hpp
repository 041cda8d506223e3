#pragma once
// The log file of one launch and the two threads that copy the worker's output into it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

// Splits a stream of output bytes into lines: each line goes to on_line without its line feed
// and one carriage return directly before that; a last line without a line feed counts as a
// line. A line whose text is longer than longest_held goes on in pieces of at most that size,
// each cut before an unfinished UTF-8 sequence or a carriage return rather than through or
// after it. What is handed on depends only on the bytes, never on how they arrive in chunks.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(const OutputLine&)> on_line,
                        std::size_t longest_held = kLongestHeldLine);
  void feed(std::string_view bytes);
  // The end of the stream: hands on what is held.
  void finish();

 private:
  enum class Ending { line_feed, end_of_stream, open };
  // Hands on the pieces of `line` that are due and, unless it is open, its rest; gives the
  // number of bytes handed on.
  std::size_t hand_on(std::string_view line, Ending ending);
  void deliver(std::string_view text, bool ends_line);

  std::function<void(const OutputLine&)> on_line_;
  std::size_t longest_held_;
  std::string pending_;        // bytes after the last line feed
  std::size_t scanned_ = 0;    // how much of pending_ is known to hold no line feed
  bool in_long_line_ = false;  // pieces of the current line have been handed on already
};

// Reads the stream through an 8 KiB buffer into a LineSplitter until the end of the stream or
// a read error.
void read_lines(platform::PipeEnd& pipe, const std::function<void(const OutputLine&)>& on_line,
                std::size_t longest_held = kLongestHeldLine);

// The readers log each line, and each piece of an overlong line, on a log line of its own, so
// that a line of the other stream never lands inside one.
// The standard-output reader: logs each line and records the port of a port line. The error
// when its thread cannot be created.
std::expected<void, platform::SystemError> start_stdout_reader(
    std::shared_ptr<Supervisor> supervisor, std::uint32_t launch, std::shared_ptr<LaunchLog> log,
    platform::PipeEnd pipe);
// The standard-error reader: logs each line.
std::expected<void, platform::SystemError> start_log_reader(std::shared_ptr<LaunchLog> log,
                                                            platform::PipeEnd pipe);

}  // namespace nurv
