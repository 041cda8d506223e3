/*
 * Platform-independent half of process handling: environment entries are checked before spawning,
 * pipe ends and processes move ownership so each handle has one owner, and exit statuses become
 * log text.
 */
#include "platform/process.hpp"

#include <utility>

#include <fmt/format.h>

namespace nurv::platform {
namespace {

// The name as the page would have written it in JSON, so that a NUL shows.
std::string shown_name(std::string_view name) {
  std::string shown;
  for (char c : name) {
    if (c == '\0') {
      shown += "\\u0000";
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

std::optional<std::string> env_entry_fault(std::string_view name, std::string_view value) {
  // The checks run in this order and the first hit wins, so the later messages can print the name
  // directly because it holds no NUL by then.
  if (name.empty()) return "environment variable name is empty";
  if (name.find('\0') != std::string_view::npos) {
    return fmt::format("environment variable name `{}` contains a NUL character", shown_name(name));
  }
  if (name.find('=') != std::string_view::npos) {
    return fmt::format("environment variable name `{}` contains `=`", name);
  }
  if (value.find('\0') != std::string_view::npos) {
    return fmt::format("value of environment variable `{}` contains a NUL character", name);
  }
  return std::nullopt;
}

std::expected<void, SystemError> check_env_overlay(const std::map<std::string, std::string>& env) {
  for (const auto& [name, value] : env) {
    // std::map iterates in name order, so the reported entry is the alphabetically first faulty
    // one.
    if (auto fault = env_entry_fault(name, value)) {
      return std::unexpected(
          SystemError{std::make_error_code(std::errc::invalid_argument), std::move(*fault)});
    }
  }
  return {};
}

PipeEnd::PipeEnd(PipeEnd&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

PipeEnd::~PipeEnd() {
  close();
}

// The moved-from process is left with pid 0 and marked reaped, so its release() does nothing to
// the child.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      handle_(std::exchange(other.handle_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      status_(std::exchange(other.status_, std::nullopt)),
      stdin_(std::exchange(other.stdin_, std::nullopt)),
      stdout_(std::exchange(other.stdout_, std::nullopt)),
      stderr_(std::exchange(other.stderr_, std::nullopt)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // This object's own holdings go first: its pipes close, and its child is collected if it has
    // already ended.
    release();
    pid_ = std::exchange(other.pid_, 0);
    handle_ = std::exchange(other.handle_, -1);
    reaped_ = std::exchange(other.reaped_, true);
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_ = std::exchange(other.stdin_, std::nullopt);
    stdout_ = std::exchange(other.stdout_, std::nullopt);
    stderr_ = std::exchange(other.stderr_, std::nullopt);
  }
  return *this;
}

Process::~Process() {
  release();
}

std::optional<PipeEnd> Process::take_stdin() {
  // Each stream can be taken once; later calls return nothing.
  return std::exchange(stdin_, std::nullopt);
}
std::optional<PipeEnd> Process::take_stdout() {
  return std::exchange(stdout_, std::nullopt);
}
std::optional<PipeEnd> Process::take_stderr() {
  return std::exchange(stderr_, std::nullopt);
}

std::string exit_code_text(const std::expected<ExitStatus, SystemError>& status) {
  if (!status) return "unknown";
  // The code is printed signed, so -1 gives "-1".
  return fmt::format("{}", status->code);
}

}  // namespace nurv::platform
