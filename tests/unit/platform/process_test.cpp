/*
 * Tests spawn_process and the Process it returns. Start failures come back as SystemError values
 * with an errc kind and readable text, and bad environment entries are rejected before anything
 * starts. Each of the child's three streams is either a pipe, whose parent end is taken once
 * through take_stdin, take_stdout or take_stderr, or the null device. Waiting yields an ExitStatus
 * whose code prints as a signed number; on POSIX a signal N shows as 128 + N. The Windows tests
 * drive the test worker through environment settings, and the POSIX tests run /bin/sh scripts and
 * inspect /proc.
 */
#include "platform/process.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "test_os.hpp"

namespace nurv::platform {
namespace {

// Reads until a read returns 0 bytes or fails; in both cases the text gathered so far is returned.
std::string read_all(PipeEnd& pipe) {
  std::string text;
  char buffer[256];
  for (;;) {
    auto n = pipe.read(buffer);
    if (!n || *n == 0) return text;
    text.append(buffer, *n);
  }
}

TEST(ProcessTest, ExitCodeTextIsSignedOrUnknown) {
  // Codes are printed as signed decimals, including negative ones.
  EXPECT_EQ(exit_code_text(ExitStatus{-1073741819}), "-1073741819");
  EXPECT_EQ(exit_code_text(ExitStatus{0}), "0");
  // A default-constructed Process has no child, and its wait result prints as "unknown".
  Process never_started;
  EXPECT_EQ(exit_code_text(never_started.wait()), "unknown");
}

TEST(ProcessTest, AMissingProgramIsNotFound) {
  ProcessSpec missing;
  // The program's folder does not exist either, so the lookup fails on the path itself.
  missing.program =
      std::filesystem::temp_directory_path() / "nurv-no-such-folder" / "nurv-no-such-program";
  auto result = spawn_process(missing);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is(std::errc::no_such_file_or_directory)) << result.error().text;
  EXPECT_FALSE(result.error().text.empty());
}

// An environment entry that would be cut short, or split into entries of its own, starts nothing.
TEST(ProcessTest, EnvironmentEntriesThatWouldSplitOrRepeatStartNothing) {
  nurv::testing::TempDir tmp;
  const auto env_file = tmp / "env.txt";
  const std::string nul(1, '\0');
  const struct {
    std::string name;
    std::string value;
    std::string text;
  } cases[] = {
      {"", "x", "environment variable name is empty"},
      {"DEVICE_KEY_PATH=x", "y", "environment variable name `DEVICE_KEY_PATH=x` contains `=`"},
      {"=C:", "C:\\", "environment variable name `=C:` contains `=`"},
      {"DEVICE_KEY_PATH" + nul + "X", "y",
       "environment variable name `DEVICE_KEY_PATH\\u0000X` contains a NUL character"},
      {"NOTE", "x" + nul + "DEVICE_KEY_PATH=/elsewhere",
       "value of environment variable `NOTE` contains a NUL character"},
  };
  // Each case adds one bad entry beside valid settings. TEST_WORKER_ENV_FILE would make a started
  // worker write its environment to env_file, so if that file never appears, no worker ran.
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.program = NURV_TEST_WORKER;
    spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = Stdio::Null;
    spec.env_overlay = {{"TEST_WORKER_ENV_FILE", env_file.string()},
                        {"TEST_WORKER_CRASH_AFTER_MS", "0"},
                        {c.name, c.value}};
    auto process = spawn_process(spec);
    // If a child did start, it is waited for first so that it does not outlive the failing
    // assertion.
    if (process) (void)process->wait();
    ASSERT_FALSE(process.has_value()) << c.text;
    EXPECT_TRUE(process.error().is(std::errc::invalid_argument)) << c.text;
    EXPECT_EQ(process.error().text, c.text);
  }
  // No case reached the point of starting the worker.
  EXPECT_FALSE(std::filesystem::exists(env_file));
}

#ifdef _WIN32
// The test worker as a child that writes given texts, reports its environment, and ends with
// a given code or when its input ends.
ProcessSpec worker(const std::map<std::string, std::string>& settings) {
  // All three streams are piped; TEST_WORKER_NO_PORT is always set, and the given settings add to
  // it or replace it.
  ProcessSpec spec;
  spec.program = NURV_TEST_WORKER;
  spec.stdin_mode = Stdio::Pipe;
  spec.stdout_mode = Stdio::Pipe;
  spec.stderr_mode = Stdio::Pipe;
  spec.env_overlay = {{"TEST_WORKER_NO_PORT", "1"}};
  for (const auto& [name, value] : settings) spec.env_overlay[name] = value;
  return spec;
}

TEST(ProcessTest, ReportsExitCodesAsSignedValues) {
  // A negative code is included to check that codes are not read as unsigned.
  for (const std::int32_t code : {0, 3, 255, -1073741819}) {
    auto process = spawn_process(worker(
        {{"TEST_WORKER_CRASH_AFTER_MS", "0"}, {"TEST_WORKER_CRASH_CODE", std::to_string(code)}}));
    ASSERT_TRUE(process.has_value()) << process.error().text;
    auto status = process->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, code);
    EXPECT_EQ(exit_code_text(status), std::to_string(code));
  }
}

TEST(ProcessTest, PipesCarryAllThreeStreamsAndEndOfInput) {
  auto process = spawn_process(worker(
      {{"TEST_WORKER_STDOUT_TEXT", "hello\nworld\n"}, {"TEST_WORKER_STDERR_TEXT", "err\n"}}));
  ASSERT_TRUE(process.has_value()) << process.error().text;
  auto in = process->take_stdin();
  auto out = process->take_stdout();
  auto err = process->take_stderr();
  ASSERT_TRUE(in && out && err);
  ASSERT_TRUE(in->write_all("shutdown\n").has_value());
  in->close();  // the worker ends at the end of its input
  EXPECT_EQ(read_all(*out), "hello\nworld\n");
  EXPECT_EQ(read_all(*err), "err\n");
  EXPECT_EQ(process->wait()->code, 0);
}

TEST(ProcessTest, EnvironmentOverlayAddsAndReplacesOverInherited) {
  // The process id in the name keeps concurrent runs apart, and the file is removed first so a
  // leftover copy cannot pass the checks.
  const auto env_file = std::filesystem::temp_directory_path() /
                        ("nurv-env-test-" + std::to_string(::GetCurrentProcessId()));
  std::filesystem::remove(env_file);
  ::SetEnvironmentVariableW(L"NURV_PROCESS_TEST_INHERITED", L"kept");
  ::SetEnvironmentVariableW(L"NURV_PROCESS_TEST_REPLACED", L"old");
  auto spec = worker({{"TEST_WORKER_ENV_FILE", env_file.string()},
                      {"NURV_PROCESS_TEST_REPLACED", "new"},
                      {"NURV_PROCESS_TEST_ADDED", "a b=c"}});
  // The parent's variables are cleared right after the spawn; the child's copy of the environment
  // keeps them.
  auto process = spawn_process(spec);
  ::SetEnvironmentVariableW(L"NURV_PROCESS_TEST_INHERITED", nullptr);
  ::SetEnvironmentVariableW(L"NURV_PROCESS_TEST_REPLACED", nullptr);
  ASSERT_TRUE(process.has_value()) << process.error().text;
  // The input end is discarded at once, so the worker's input ends and it exits.
  process->take_stdin();
  EXPECT_EQ(process->wait()->code, 0);
  std::ifstream in(env_file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  std::filesystem::remove(env_file);
  EXPECT_NE(text.str().find("NURV_PROCESS_TEST_INHERITED=kept\n"), std::string::npos);
  EXPECT_NE(text.str().find("NURV_PROCESS_TEST_REPLACED=new\n"), std::string::npos);
  EXPECT_NE(text.str().find("NURV_PROCESS_TEST_ADDED=a b=c\n"), std::string::npos);
  // The replaced value must be gone from the child, not merely shadowed by the new one.
  EXPECT_EQ(text.str().find("NURV_PROCESS_TEST_REPLACED=old"), std::string::npos);
}

TEST(ProcessTest, NullStreamsAreTheNullDevice) {
  auto spec = worker({{"TEST_WORKER_STDOUT_TEXT", "lost\n"}});
  spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = Stdio::Null;
  auto process = spawn_process(spec);
  ASSERT_TRUE(process.has_value()) << process.error().text;
  // With null streams there is no parent end to take.
  EXPECT_FALSE(process->take_stdin() || process->take_stdout() || process->take_stderr());
  EXPECT_EQ(process->wait()->code, 0);  // its input, the null device, ends at once
}

TEST(ProcessTest, WritingToAGoneReaderFails) {
  if (test::os::under_wine()) GTEST_SKIP() << "Wine accepts writes into a pipe whose reader ended";
  // With a crash delay of 0 the worker ends at once with code 1, before it reads its input, so the
  // later write finds no reader.
  auto process = spawn_process(worker({{"TEST_WORKER_CRASH_AFTER_MS", "0"}}));
  ASSERT_TRUE(process.has_value()) << process.error().text;
  auto in = process->take_stdin();
  EXPECT_EQ(process->wait()->code, 1);
  auto written = in->write_all("shutdown\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().is(std::errc::broken_pipe)) << written.error().text;
}

TEST(ProcessTest, KillEndsTheChild) {
  auto process = spawn_process(worker({}));
  ASSERT_TRUE(process.has_value()) << process.error().text;
  // try_wait succeeds with an empty result while the child still runs.
  auto running = process->try_wait();
  ASSERT_TRUE(running.has_value());
  EXPECT_FALSE(running->has_value());
  EXPECT_TRUE(process->kill());
  // wait_exited confirms the end; wait then collects the status.
  ASSERT_TRUE(process->wait_exited().has_value());
  EXPECT_EQ(process->wait()->code, 1);
  EXPECT_FALSE(process->kill());  // never terminates a collected process
}

TEST(ProcessTest, BadWorkingFolderIsAStartFailure) {
  auto spec = worker({});
  spec.cwd = std::filesystem::temp_directory_path() / "nurv-no-such-folder";
  EXPECT_FALSE(spawn_process(spec).has_value());
}

TEST(ProcessTest, OnlyTheStandardStreamsAreInherited) {
  // An inheritable, signalled event of this process must not reach the child; the same handle
  // value is what the child would see if it did.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  // A manual-reset event, created signalled and inheritable.
  const HANDLE event = ::CreateEventW(&inheritable, TRUE, TRUE, nullptr);
  ASSERT_NE(event, nullptr);
  // The handle's numeric value is passed to the worker, which reports whether that value names a
  // handle in its own process.
  const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(event));
  auto process = spawn_process(worker({{"TEST_WORKER_PROBE_HANDLE", value}}));
  ASSERT_TRUE(process.has_value()) << process.error().text;
  process->take_stdin();
  auto out = process->take_stdout();
  EXPECT_EQ(read_all(*out), "handle " + value + " absent\n");
  EXPECT_TRUE(process->wait().has_value());
  ::CloseHandle(event);
}
#else
// Runs the script with sh -c and all three streams piped.
ProcessSpec shell(const std::string& script) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  spec.stdin_mode = Stdio::Pipe;
  spec.stdout_mode = Stdio::Pipe;
  spec.stderr_mode = Stdio::Pipe;
  return spec;
}

// Runs a shell script with piped streams, closes its input and returns its standard output.
std::string run_output(ProcessSpec spec) {
  // On a start failure the test is marked failed and an empty string is returned.
  auto process = spawn_process(spec);
  EXPECT_TRUE(process.has_value());
  if (!process) return {};
  process->take_stdin();
  auto out = process->take_stdout();
  std::string text = out ? read_all(*out) : "";
  EXPECT_TRUE(process->wait().has_value());
  return text;
}

// 137 is 128 + 9 and 143 is 128 + 15, as the shell kills itself with those signals.
TEST(ProcessTest, ReportsExitCodesAndSignalsAs128PlusN) {
  struct Case {
    const char* script;
    std::int32_t code;
  } cases[] = {
      {"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", 137}, {"kill -15 $$", 143}};
  for (const auto& c : cases) {
    auto process = spawn_process(shell(c.script));
    ASSERT_TRUE(process.has_value()) << c.script;
    auto status = process->wait();
    ASSERT_TRUE(status.has_value()) << c.script;
    EXPECT_EQ(status->code, c.code) << c.script;
    EXPECT_EQ(exit_code_text(status), std::to_string(c.code));
  }
}

TEST(ProcessTest, PipesCarryAllThreeStreamsAndEndOfInput) {
  // cat copies its input to stdout until the input ends, and only then does the script write to
  // stderr.
  auto process = spawn_process(shell("cat; echo err >&2"));
  ASSERT_TRUE(process.has_value());
  auto in = process->take_stdin();
  auto out = process->take_stdout();
  auto err = process->take_stderr();
  ASSERT_TRUE(in && out && err);
  ASSERT_TRUE(in->write_all("hello\nworld\n").has_value());
  in->close();  // cat sees the end of its input
  EXPECT_EQ(read_all(*out), "hello\nworld\n");
  EXPECT_EQ(read_all(*err), "err\n");
  EXPECT_EQ(process->wait()->code, 0);
}

TEST(ProcessTest, EnvironmentOverlayAddsAndReplacesOverInherited) {
  ::setenv("NURV_PROCESS_TEST_INHERITED", "kept", 1);
  ::setenv("NURV_PROCESS_TEST_REPLACED", "old", 1);
  // The bars separate the three values, so a missing one would show as an empty field.
  auto spec = shell(
      "echo \"$NURV_PROCESS_TEST_INHERITED|$NURV_PROCESS_TEST_REPLACED|$NURV_PROCESS_TEST_ADDED\"");
  spec.env_overlay = {{"NURV_PROCESS_TEST_REPLACED", "new"}, {"NURV_PROCESS_TEST_ADDED", "a b=c"}};
  // A value with a space and an = sign passes through intact.
  EXPECT_EQ(run_output(spec), "kept|new|a b=c\n");
  ::unsetenv("NURV_PROCESS_TEST_INHERITED");
  ::unsetenv("NURV_PROCESS_TEST_REPLACED");
}

TEST(ProcessTest, NullStreamsAreTheNullDevice) {
  // The script reports through a file of its own, since all three of its streams are null.
  auto out_file =
      std::filesystem::temp_directory_path() / ("nurv-null-test-" + std::to_string(::getpid()));
  // Descriptor 9 writes to the file; readlink prints where the three standard descriptors point,
  // one line each.
  auto spec = shell("exec 9>\"" + out_file.string() +
                    "\"; x=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$x\" >&9");
  spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = Stdio::Null;
  auto process = spawn_process(spec);
  ASSERT_TRUE(process.has_value());
  EXPECT_FALSE(process->take_stdin() || process->take_stdout() || process->take_stderr());
  EXPECT_EQ(process->wait()->code, 0);
  // PipeEnd takes ownership of a plain file descriptor here, just to reuse read_all.
  PipeEnd file(::open(out_file.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(read_all(file), "/dev/null\n/dev/null\n/dev/null\n");
  std::filesystem::remove(out_file);
}

TEST(ProcessTest, OnlyTheStandardStreamsAreInherited) {
  // A descriptor opened without close-on-exec, and the parent ends of another child's pipes.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  // This child's pipe ends stay open in this process while the next child starts.
  auto other = spawn_process(shell("cat"));
  ASSERT_TRUE(other.has_value());
  auto other_in = other->take_stdin();
  auto other_out = other->take_stdout();

  // The script looks for the stray descriptor and 3 through 12 in its own /proc fd folder; the
  // final "done" shows that the script ran.
  std::string script = "for fd in " + std::to_string(stray) +
                       " 3 4 5 6 7 8 9 10 11 12; do [ -e /proc/$$/fd/$fd ] && echo $fd; done; "
                       "echo done";
  EXPECT_EQ(run_output(shell(script)), "done\n");

  // Closing the other child's input lets cat end with no output.
  other_in->close();
  EXPECT_EQ(read_all(*other_out), "");
  EXPECT_EQ(other->wait()->code, 0);
  ::close(stray);
}

TEST(ProcessTest, WorkingFolderIsApplied) {
  auto spec = shell("pwd");
  spec.cwd = "/";
  EXPECT_EQ(run_output(spec), "/\n");
}

TEST(ProcessTest, StartFailuresAreSystemErrors) {
  ProcessSpec missing;
  missing.program = "/nonexistent/nurv-no-such-program";
  auto result = spawn_process(missing);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(result.error().text.empty());

  auto bad_cwd = shell("true");
  bad_cwd.cwd = "/nonexistent/nurv-no-such-folder";
  EXPECT_FALSE(spawn_process(bad_cwd).has_value());
}

TEST(ProcessTest, WritingToAGoneReaderFailsWithoutASignal) {
  // The shell closes its stdin and exits, so the write meets a pipe with no reader and must return
  // broken_pipe rather than stop this process.
  auto process = spawn_process(shell("exec 0<&-; exit 0"));
  ASSERT_TRUE(process.has_value());
  auto in = process->take_stdin();
  EXPECT_EQ(process->wait()->code, 0);
  auto written = in->write_all("shutdown\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().is(std::errc::broken_pipe));
}

TEST(ProcessTest, KillEndsTheChildAndWaitExitedKeepsItsIdUntilCollected) {
  auto spec = shell("exec sleep 100");
  auto process = spawn_process(spec);
  ASSERT_TRUE(process.has_value());
  auto running = process->try_wait();
  ASSERT_TRUE(running.has_value());
  EXPECT_FALSE(running->has_value());

  EXPECT_TRUE(process->kill());
  ASSERT_TRUE(process->wait_exited().has_value());
  // The id stays listed in /proc after wait_exited, which shows that it did not collect the child.
  const auto proc_dir = std::filesystem::path("/proc") / std::to_string(process->pid());
  EXPECT_TRUE(std::filesystem::exists(proc_dir));  // ended, not yet collected

  auto status = process->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 137);
  EXPECT_FALSE(std::filesystem::exists(proc_dir));  // collected: no zombie
  EXPECT_FALSE(process->kill());                    // never signals a collected id
  // A second wait returns the status stored by the first.
  EXPECT_EQ(process->wait()->code, 137);
}
#endif

}  // namespace
}  // namespace nurv::platform
