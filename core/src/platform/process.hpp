#pragma once
// Child processes with piped, null or inherited standard streams, started without a
// console window, waited for and terminated.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_error.hpp"

namespace nurv::platform {

// An owned pipe end (a file descriptor on Linux, a HANDLE on Windows). Move-only;
// closed on destruction. Never inherited by other children.
class PipeEnd {
 public:
  PipeEnd() = default;
  explicit PipeEnd(std::intptr_t native) : native_(native) {}
  PipeEnd(PipeEnd&& other) noexcept;
  PipeEnd& operator=(PipeEnd&& other) noexcept;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  ~PipeEnd();

  bool is_open() const { return native_ != -1; }
  // Reads up to buffer.size() bytes; 0 means end of stream.
  std::expected<std::size_t, SystemError> read(std::span<char> buffer);
  // Writes all of data. A reader that has gone away gives an error (never a signal).
  std::expected<void, SystemError> write_all(std::string_view data);
  void close();

 private:
  std::intptr_t native_ = -1;
};

enum class Stdio { Inherit, Null, Pipe };

struct ProcessSpec {
  // A path with a directory part is used as given; a bare name is looked up in PATH.
  std::filesystem::path program;
  std::vector<std::string> args;
  // Added to, or replacing entries of, the inherited environment; nothing is removed. Every
  // entry must pass env_entry_fault.
  std::map<std::string, std::string> env_overlay;
  std::optional<std::filesystem::path> cwd;
  Stdio stdin_mode = Stdio::Inherit;
  Stdio stdout_mode = Stdio::Inherit;
  Stdio stderr_mode = Stdio::Inherit;
};

// How a process ended. On Linux a process ended by signal N reports 128 + N.
struct ExitStatus {
  std::int32_t code = 0;
};

// A started child process. Move-only. Dropping it neither waits for nor stops the child;
// the owner must wait() so that no zombie is left behind (a child that has already ended
// is collected on destruction).
class Process {
 public:
  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  std::uint32_t pid() const { return pid_; }
  std::optional<PipeEnd> take_stdin();
  std::optional<PipeEnd> take_stdout();
  std::optional<PipeEnd> take_stderr();

  // Blocks until the process has ended without collecting it: until wait() is called its
  // id stays reserved, so a termination by id cannot reach an unrelated process.
  std::expected<void, SystemError> wait_exited();
  // Blocks until the process ends and collects its exit status.
  std::expected<ExitStatus, SystemError> wait();
  // Returns the exit status when the process has ended, nothing while it still runs.
  std::expected<std::optional<ExitStatus>, SystemError> try_wait();
  // Forced termination (exit code 1 on Windows, SIGKILL on Linux); true when delivered.
  bool kill();

 private:
  friend std::expected<Process, SystemError> spawn_process(const ProcessSpec& spec);
  void release();
  std::uint32_t pid_ = 0;
  std::intptr_t handle_ = -1;  // process handle on Windows; unused on Linux
  bool reaped_ = true;
  std::optional<ExitStatus> status_;
  std::optional<PipeEnd> stdin_, stdout_, stderr_;
};

// Why an environment entry cannot reach a child as the one variable it names, or nothing when it
// can. An empty name, a name holding "=" or NUL, or a value holding NUL would be cut short, or
// split into other entries (a second DEVICE_KEY_PATH, say) in the environment the child reads.
// The text names the variable, a NUL written as \u0000.
std::optional<std::string> env_entry_fault(std::string_view name, std::string_view value);
// The first overlay entry with a fault, as an invalid-argument error with the fault's text.
std::expected<void, SystemError> check_env_overlay(const std::map<std::string, std::string>& env);

// Starts the program. Only the three standard streams are inherited by the child. An overlay
// entry with an env_entry_fault starts nothing: the error (invalid argument) carries that text.
std::expected<Process, SystemError> spawn_process(const ProcessSpec& spec);

// Exit-code text for logs: the signed decimal code, or "unknown" when waiting failed.
std::string exit_code_text(const std::expected<ExitStatus, SystemError>& status);

}  // namespace nurv::platform
