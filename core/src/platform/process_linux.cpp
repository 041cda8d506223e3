/*
 * Child processes on Linux through posix_spawnp. spawn_process validates the environment overlay
 * and creates close-on-exec pipes above descriptors 0 to 2. It then records file actions that
 * place the child ends on the standard streams and close everything else, spawns, and hands the
 * parent ends to a Process. Process tracks the child by pid with reaped_ and status_, so waiting,
 * polling and killing never touch an id that has already been collected.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/process.hpp"

// The process environment, read when the child's environment is merged.
extern char** environ;

namespace nurv::platform {

namespace {

// A file descriptor closed when it goes out of scope.
struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
  // Hands the descriptor to a new owner so the destructor no longer closes it.
  int release() { return std::exchange(fd, -1); }
};

// Moves a descriptor above the standard streams, so that placing one child end on 0, 1 or 2
// can never overwrite another.
std::expected<int, SystemError> above_stdio(int fd) {
  // A descriptor at 0 to 2 is copied to the lowest free number of at least 3, keeping
  // close-on-exec; the original is closed whether or not the copy succeeds.
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  if (moved < 0) return std::unexpected(system_error_from_os(err));
  return moved;
}

// A close-on-exec pipe whose two ends lie above the standard streams.
std::expected<void, SystemError> make_pipe(OwnedFd& read_end, OwnedFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_system_error());
  auto r = above_stdio(fds[0]);
  // fds[0] was already closed by above_stdio, so only the write end is left to close.
  if (!r) {
    ::close(fds[1]);
    return std::unexpected(r.error());
  }
  read_end.fd = *r;
  auto w = above_stdio(fds[1]);
  // On this failure read_end already owns the read end, so the caller's OwnedFd closes it.
  if (!w) return std::unexpected(w.error());
  write_end.fd = *w;
  return {};
}

ExitStatus decode_wait_status(int status) {
  // For example, exit(3) gives 3, death by signal 9 gives 137, and any other status gives -1.
  if (WIFEXITED(status)) return ExitStatus{WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return ExitStatus{128 + WTERMSIG(status)};
  return ExitStatus{-1};
}

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& overlay) {
  std::vector<std::string> entries;
  // Inherited entries named in the overlay are dropped, then the overlay entries are appended in
  // name order: with PATH=/bin inherited and an overlay of PATH=/opt, only PATH=/opt reaches the
  // child.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    std::string name(text.substr(0, eq));
    if (overlay.contains(name)) continue;
    entries.emplace_back(text);
  }
  for (const auto& [name, value] : overlay) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  // The pointers point into texts, so texts must stay alive and unresized until the spawn; the
  // trailing null ends the array as exec expects.
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// posix_spawn's attribute and file-action objects, destroyed on scope exit.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::expected<std::size_t, SystemError> PipeEnd::read(std::span<char> buffer) {
  for (;;) {
    // The read is retried when a signal interrupts it; any other failure is returned as the OS
    // error.
    ssize_t n = ::read(static_cast<int>(native_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
}

std::expected<void, SystemError> PipeEnd::write_all(std::string_view data) {
  // A write to a pipe whose reader is gone raises SIGPIPE in the writing thread. Block it here
  // and swallow the one this write raised, so the failure arrives as EPIPE only.
  sigset_t pipe_only, previous, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  sigpending(&pending);
  // A SIGPIPE that was already pending before this call is left alone, so only one raised by this
  // write is consumed.
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;

  std::expected<void, SystemError> result;
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(native_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      if (err == EPIPE && !already_pending) {
        timespec no_wait{};
        // A zero timeout takes the pending SIGPIPE without waiting, so restoring the mask below
        // cannot deliver it.
        while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
      }
      result = std::unexpected(system_error_from_os(err));
      break;
    }
    // A short write advances past the bytes written, and the loop writes the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // The thread's previous mask is restored on every path, success or error.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

void PipeEnd::close() {
  if (native_ != -1) {
    ::close(static_cast<int>(native_));
    native_ = -1;
  }
}

void Process::release() {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (!reaped_ && pid_ != 0) {
    // Collect a child that has already ended; a running one is left to run.
    int status = 0;
    // A nonzero result means the child was collected or is no longer ours; either way its id must
    // not be used again.
    if (::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) != 0) reaped_ = true;
  }
}

std::expected<void, SystemError> Process::wait_exited() {
  if (reaped_) return {};
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the child waitable, so its id stays reserved until wait() collects it.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) return {};
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
}

std::expected<ExitStatus, SystemError> Process::wait() {
  // Once the child is collected, the stored status is returned on every later call.
  if (status_) return *status_;
  // Reaped without a status means it was collected elsewhere or no child was ever started; this is
  // reported as ECHILD.
  if (reaped_) return std::unexpected(system_error_from_os(ECHILD));
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    if (r == static_cast<pid_t>(pid_)) {
      reaped_ = true;
      status_ = decode_wait_status(status);
      return *status_;
    }
    if (errno == EINTR) continue;
    int err = errno;
    // ECHILD: someone else collected it; never signal that id again.
    if (err == ECHILD) reaped_ = true;
    return std::unexpected(system_error_from_os(err));
  }
}

std::expected<std::optional<ExitStatus>, SystemError> Process::try_wait() {
  if (status_) return status_;
  if (reaped_) return std::unexpected(system_error_from_os(ECHILD));
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (r == 0) return std::optional<ExitStatus>{};
    if (r == static_cast<pid_t>(pid_)) {
      reaped_ = true;
      status_ = decode_wait_status(status);
      return status_;
    }
    if (errno == EINTR) continue;
    int err = errno;
    if (err == ECHILD) reaped_ = true;
    return std::unexpected(system_error_from_os(err));
  }
}

bool Process::kill() {
  // An id that has been collected is never signalled, since the OS may have reused it for another
  // process.
  if (reaped_ || pid_ == 0) return false;
  return ::kill(static_cast<pid_t>(pid_), SIGKILL) == 0;
}

std::expected<Process, SystemError> spawn_process(const ProcessSpec& spec) {
  if (auto checked = check_env_overlay(spec.env_overlay); !checked) {
    return std::unexpected(checked.error());
  }
  const std::array modes{spec.stdin_mode, spec.stdout_mode, spec.stderr_mode};
  std::array<OwnedFd, 3> child_ends;   // placed on 0, 1, 2 in the child
  std::array<OwnedFd, 3> parent_ends;  // kept by us
  for (int stream = 0; stream < 3; ++stream) {
    if (modes[stream] != Stdio::Pipe) continue;
    // The child reads its standard input and writes the other two.
    auto made = stream == 0 ? make_pipe(child_ends[0], parent_ends[0])
                            : make_pipe(parent_ends[stream], child_ends[stream]);
    // Pipes already made are closed by their OwnedFd on this return.
    if (!made) return std::unexpected(made.error());
  }

  SpawnSetup setup;
  int rc = 0;
  // The posix_spawn setup calls return an error number instead of setting errno; the loop stops at
  // the first failure.
  for (int stream = 0; stream < 3 && rc == 0; ++stream) {
    if (modes[stream] == Stdio::Pipe) {
      // dup2 onto 0 to 2 clears close-on-exec on the copy, so only these targets reach the child.
      rc = posix_spawn_file_actions_adddup2(&setup.actions, child_ends[stream].fd, stream);
    } else if (modes[stream] == Stdio::Null) {
      rc = posix_spawn_file_actions_addopen(&setup.actions, stream, "/dev/null",
                                            stream == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // Whatever descriptor another thread opened without close-on-exec stays with us.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (rc == 0 && spec.cwd) {
    rc = posix_spawn_file_actions_addchdir_np(&setup.actions, spec.cwd->c_str());
  }
  if (rc == 0) {
    // The child starts with no blocked signals and default dispositions (we may ignore SIGPIPE).
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    rc = posix_spawnattr_setsigmask(&setup.attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &all);
    if (rc == 0) {
      rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
  }
  if (rc != 0) return std::unexpected(system_error_from_os(rc));

  std::vector<std::string> argv_texts;
  argv_texts.reserve(spec.args.size() + 1);
  argv_texts.push_back(spec.program.string());
  for (const auto& arg : spec.args) argv_texts.push_back(arg);
  auto argv = pointers_to(argv_texts);
  auto env_texts = merged_environment(spec.env_overlay);
  auto envp = pointers_to(env_texts);

  pid_t pid = 0;
  // posix_spawnp searches PATH only when the program has no slash, which matches ProcessSpec's
  // rule.
  rc = ::posix_spawnp(&pid, spec.program.c_str(), &setup.actions, &setup.attr, argv.data(),
                      envp.data());
  if (rc != 0) return std::unexpected(system_error_from_os(rc));

  // The child ends are closed when this function returns, so the parent keeps no copy and a reader
  // sees end of stream once the child exits.
  Process process;
  process.pid_ = static_cast<std::uint32_t>(pid);
  process.reaped_ = false;
  // Only piped streams have a parent end; the others stay empty optionals.
  if (parent_ends[0].fd >= 0) process.stdin_.emplace(parent_ends[0].release());
  if (parent_ends[1].fd >= 0) process.stdout_.emplace(parent_ends[1].release());
  if (parent_ends[2].fd >= 0) process.stderr_.emplace(parent_ends[2].release());
  return process;
}

}  // namespace nurv::platform
