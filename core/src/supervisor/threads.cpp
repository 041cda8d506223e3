/*
 * Starts detached threads and turns a failed creation into a platform error value. A test hook,
 * kept under its own mutex, can force that failure before any thread is made.
 */
#include "supervisor/threads.hpp"

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace nurv {
namespace {

std::mutex hook_mutex;
std::function<bool()> hook;

bool hook_fails() {
  std::lock_guard lock(hook_mutex);
  return hook && hook();
}

}  // namespace

std::expected<void, platform::SystemError> start_thread(std::move_only_function<void()> body) {
  try {
    if (hook_fails()) {
      // The forced failure is thrown as the same std::system_error that std::thread raises, so
      // both leave through the one catch below and a test sees the real error path.
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::system_error& error) {
    return std::unexpected(platform::system_error_from(error.code()));
  }
}

void set_thread_start_hook(std::function<bool()> fail_next) {
  std::lock_guard lock(hook_mutex);
  hook = std::move(fail_next);
}

}  // namespace nurv
