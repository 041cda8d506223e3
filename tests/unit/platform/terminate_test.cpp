#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/terminate.hpp"

namespace nurv::platform {
namespace {

TEST(Terminate, KillsARunningProcess) {
  ProcessSpec spec;
  spec.program = "/bin/sleep";
  spec.args = {"60"};
  auto process = spawn_process(spec);
  ASSERT_TRUE(process);
  EXPECT_TRUE(terminate(process->pid()));
  auto status = process->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 128 + 9);
  EXPECT_FALSE(terminate(process->pid()));  // reaped: no such process any more
}

TEST(Terminate, RefusesIdsThatAreNotASingleProcess) {
  EXPECT_FALSE(terminate(0));
  EXPECT_FALSE(terminate(0xFFFFFFFFu));  // would be -1, every process
  EXPECT_FALSE(terminate(0x80000000u));
}

}  // namespace
}  // namespace nurv::platform
