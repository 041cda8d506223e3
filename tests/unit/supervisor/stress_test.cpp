// Many spawn / kill cycles must leave no child process, descriptor (handle) or thread behind.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "supervisor_fixture.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace nurv::testing {
namespace {

// Each count throws when it cannot be taken, so that the test fails with the reason instead of
// comparing two zeros.
[[noreturn]] void cannot_count(const std::string& what, const std::string& reason) {
  throw std::runtime_error("cannot count this process's " + what + ": " + reason);
}

#ifdef _WIN32
// The handles this process holds, from the system's list of open handles. (The process's own
// handle count is not kept everywhere: Wine answers 0 whatever is open.)
std::size_t open_descriptors() {
  // The list's layout (class SystemExtendedHandleInformation).
  struct Entry {
    void* object;
    ULONG_PTR process_id;
    ULONG_PTR handle;
    ULONG access;
    USHORT creator_back_trace;
    USHORT object_type;
    ULONG attributes;
    ULONG reserved;
  };
  struct Header {
    ULONG_PTR count;
    ULONG_PTR reserved;
  };
  constexpr ULONG kExtendedHandleInformation = 64;
  constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
  using Query = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) cannot_count("handles", "ntdll.dll has no NtQuerySystemInformation");
  // Handles opened meanwhile can make the list outgrow the size it asked for; try again then.
  std::vector<std::byte> list(1 << 20);
  LONG status = kInfoLengthMismatch;
  for (int attempt = 0; attempt < 8 && status == kInfoLengthMismatch; ++attempt) {
    ULONG needed = 0;
    status =
        query(kExtendedHandleInformation, list.data(), static_cast<ULONG>(list.size()), &needed);
    if (status == kInfoLengthMismatch) list.resize(std::max<std::size_t>(needed, list.size()) * 2);
  }
  if (status < 0) {
    cannot_count("handles", fmt::format("NtQuerySystemInformation failed with status {:#010x}",
                                        static_cast<ULONG>(status)));
  }
  Header header;
  std::memcpy(&header, list.data(), sizeof header);
  if (header.count > (list.size() - sizeof header) / sizeof(Entry)) {
    cannot_count("handles", fmt::format("the system's list claims {} handles", header.count));
  }
  std::size_t count = 0;
  for (std::size_t i = 0; i < header.count; ++i) {
    Entry entry;
    std::memcpy(&entry, list.data() + sizeof header + i * sizeof entry, sizeof entry);
    if (entry.process_id == ::GetCurrentProcessId()) ++count;
  }
  return count;
}
// open_descriptors() with one more handle open.
std::size_t open_descriptors_with_one_more() {
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    cannot_count("handles", "CreateEventW: " + nurv::test::os::system_message(::GetLastError()));
  }
  const std::size_t count = open_descriptors();
  ::CloseHandle(event);
  return count;
}
std::size_t threads() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    cannot_count("threads",
                 "CreateToolhelp32Snapshot: " + nurv::test::os::system_message(::GetLastError()));
  }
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
std::size_t entries_of(const std::string& what, const std::filesystem::path& folder) {
  std::error_code ec;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  if (ec) cannot_count(what, folder.string() + ": " + ec.message());
  return count;
}
std::size_t open_descriptors() {
  return entries_of("descriptors", "/proc/self/fd");
}
std::size_t open_descriptors_with_one_more() {
  const int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    cannot_count("descriptors", std::string("/dev/null: ") + std::strerror(errno));
  }
  const std::size_t count = open_descriptors();
  ::close(descriptor);
  return count;
}
std::size_t threads() {
  return entries_of("threads", "/proc/self/task");
}
#endif

using StressTest = SupervisorTest;

TEST_F(StressTest, TwoHundredSpawnKillCyclesLeakNothing) {
  // One warm-up cycle, so that lazily created runtime resources count in the baseline.
  {
    auto warm = Supervisor::spawn(worker_config());
    ASSERT_TRUE(warm.has_value()) << warm.error().message;
    (*warm)->kill(5000);
    ASSERT_TRUE(wait_until(**warm, [](const Inner& inner) { return !inner.monitor_running; }));
  }
  ASSERT_TRUE(eventually([] { return child_process_count() == 0; }));
  const std::size_t fds_before = open_descriptors();
  // A count that does not see a descriptor opened for it could not see a leaked one either.
  ASSERT_GT(open_descriptors_with_one_more(), fds_before)
      << "the count of open descriptors does not see one more";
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
