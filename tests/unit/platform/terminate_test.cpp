#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/terminate.hpp"

namespace nurv::platform {
namespace {

TEST(Terminate, KillsARunningProcess) {
  ProcessSpec spec;
#ifdef _WIN32
  spec.program = NURV_TEST_WORKER;  // runs until its input ends
  spec.stdin_mode = Stdio::Pipe;
  spec.stdout_mode = Stdio::Null;
  constexpr std::int32_t kTerminated = 1;  // the exit code that terminate() gives
#else
  spec.program = "/bin/sleep";
  spec.args = {"60"};
  constexpr std::int32_t kTerminated = 128 + 9;  // SIGKILL
#endif
  auto process = spawn_process(spec);
  ASSERT_TRUE(process);
  EXPECT_TRUE(terminate(process->pid()));
  auto status = process->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, kTerminated);
#ifndef _WIN32
  // Reaped: no such process any more. (Windows hands a freed id to the next process at once, so
  // there this would end whatever process got it.)
  EXPECT_FALSE(terminate(process->pid()));
#endif
}

TEST(Terminate, RefusesIdsThatAreNotASingleProcess) {
  EXPECT_FALSE(terminate(0));
  EXPECT_FALSE(terminate(0xFFFFFFFFu));  // would be -1, every process
  EXPECT_FALSE(terminate(0x80000000u));
}

}  // namespace
}  // namespace nurv::platform
