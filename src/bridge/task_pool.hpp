#pragma once
// A small pool of worker threads for the one command that may take minutes (the chat), so that it
// never holds up the thread that runs the other commands. Threads are started on demand, up to a
// fixed number; a task that arrives while all are busy waits for the next free one.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nurv::bridge {

class TaskPool {
 public:
  explicit TaskPool(std::size_t max_threads);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Runs the tasks still queued, then ends the threads.
  ~TaskPool();

  // Queues a task; it must not throw.
  void post(std::function<void()> task);

 private:
  void run();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool closing_ = false;
};

}  // namespace nurv::bridge
