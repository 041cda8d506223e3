// Many spawn / kill cycles must leave no child process, descriptor (handle) or thread behind.

#include "supervisor_fixture.hpp"

namespace nurv::testing {
namespace {

#ifdef _WIN32
std::size_t open_descriptors() {
  DWORD handles = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &handles);
  return handles;
}
std::size_t threads() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  std::size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  }
  ::CloseHandle(snapshot);
  return count;
}
#else
std::size_t open_descriptors() {
  return entries_in("/proc/self/fd");
}
std::size_t threads() {
  return entries_in("/proc/self/task");
}
#endif

using StressTest = SupervisorTest;

TEST_F(StressTest, TwoHundredSpawnKillCyclesLeakNothing) {
  // One warm-up cycle, so that lazily created runtime resources count in the baseline.
  {
    auto warm = Supervisor::spawn(worker_config());
    ASSERT_TRUE(warm.has_value());
    (*warm)->kill(5000);
    ASSERT_TRUE(wait_until(**warm, [](const Inner& inner) { return !inner.monitor_running; }));
  }
  ASSERT_TRUE(eventually([] { return child_process_count() == 0; }));
  const std::size_t fds_before = open_descriptors();
  const std::size_t threads_before = threads();

  // Wine's own server starts refusing process creation (error 1359) after about 140 quick
  // cycles on a loaded machine; a hundred still show a leak there.
  const int cycles = nurv::test::os::under_wine() ? 100 : 200;
  std::vector<std::weak_ptr<Supervisor>> stopped;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    auto spawned = Supervisor::spawn(worker_config());
    ASSERT_TRUE(spawned.has_value()) << "cycle " << cycle << ": " << spawned.error().message;
    auto supervisor = *spawned;
    // Stopped at once, or after its port line; by pause or by kill.
    if (cycle % 2 == 0) {
      ASSERT_TRUE(wait_for_state(*supervisor, WorkerState::Running));
    }
    if (cycle % 4 < 2) {
      supervisor->pause(5000);
    } else {
      supervisor->kill(5000);
    }
    ASSERT_FALSE(supervisor->lock()->pid.has_value()) << "cycle " << cycle;
    stopped.push_back(supervisor);
  }

  // Monitors and readers end on their own once the workers are gone; give them time.
  EXPECT_TRUE(eventually([] { return child_process_count() == 0; }))
      << child_process_count() << " child processes left";
  EXPECT_TRUE(eventually([&] {
    return std::all_of(stopped.begin(), stopped.end(), [](auto& s) { return s.expired(); });
  })) << "a thread still holds a supervisor";
  EXPECT_TRUE(eventually([&] { return threads() <= threads_before; }))
      << threads() << " threads, " << threads_before << " before";
  EXPECT_TRUE(eventually([&] { return open_descriptors() <= fds_before; }))
      << open_descriptors() << " descriptors, " << fds_before << " before";
}

}  // namespace
}  // namespace nurv::testing
