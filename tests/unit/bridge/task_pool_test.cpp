#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/task_pool.hpp"

namespace nurv::bridge {
namespace {

TEST(TaskPool, RunsTasksAtTheSameTimeOffTheCallingThread) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  std::promise<std::thread::id> first_thread;
  TaskPool pool(4);  // declared last: joined before the values its tasks use go away
  for (int i = 0; i < 3; ++i) {
    pool.post([&, i] {
      if (i == 0) first_thread.set_value(std::this_thread::get_id());
      ++started;
      released.wait();
    });
  }
  EXPECT_NE(first_thread.get_future().get(), std::this_thread::get_id());
  // Three tasks block at once: none waits for another to finish.
  for (int spins = 0; started < 3 && spins < 6000; ++spins) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(started, 3);
  release.set_value();
}

TEST(TaskPool, QueuedTasksRunWhenAllThreadsAreBusy) {
  std::atomic<int> done{0};
  {
    TaskPool pool(1);
    for (int i = 0; i < 5; ++i) pool.post([&] { ++done; });
  }  // the destructor runs what is queued
  EXPECT_EQ(done, 5);
}

}  // namespace
}  // namespace nurv::bridge
