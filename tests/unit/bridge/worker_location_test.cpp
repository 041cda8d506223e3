/*
 * Tests locate_worker_from, which takes an optional sidecar path setting and the result of looking
 * up the running program's path, and returns the worker binary to launch. A non-blank setting wins
 * as given. Otherwise the program's folder is searched for packaged worker names in a fixed order.
 * The failures tested all come back as SIDECAR_NOT_FOUND core errors whose message names the
 * cause.
 */
#include "bridge/worker_location.hpp"

#include "bridge_fixture.hpp"
#include "support/outcome.hpp"

namespace nurv::bridge::testing {
namespace {

using nurv::testing::error_of;

using platform::SystemError;

// Returns a successful program-path lookup for a file inside folder, so the search looks in that
// folder; the file itself never needs to exist.
std::expected<std::filesystem::path, SystemError> exe_in(const std::filesystem::path& folder) {
  return folder / "nurv-worker";
}

// The setting is trimmed of Unicode white space as well as ASCII, and the path it names is
// returned without checking that anything is there.
TEST(WorkerLocation, SidecarBinIsTrimmedAndNotChecked) {
  auto found = locate_worker_from(" \t/opt/x/worker \u3000\n", exe_in("/nowhere"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, "/opt/x/worker");
}

// Absent, empty, white-space-only and non-UTF-8 settings all count as unset, so each one ends in
// the folder search.
TEST(WorkerLocation, BlankOrUnreadableSidecarBinFallsBackToTheProgramFolder) {
  TempDir dir;
  write_file(dir.path() / "tarnek-worker.exe", "x");
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(" \t\u00a0"), std::optional<std::string>("/opt/\xff")}) {
    auto found = locate_worker_from(value, exe_in(dir.path()));
    ASSERT_TRUE(found.has_value()) << found.error().message;
    EXPECT_EQ(*found, dir.path() / "tarnek-worker.exe");
  }
}

// A directory named like a candidate is skipped, and the target-triple name is chosen over
// tarnek-worker.exe although both exist; off Windows it is a symlink to a regular file and must
// still count.
TEST(WorkerLocation, PackagedNamesInOrderRegularFilesOnlyLinksFollowed) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "tarnek-worker");  // a folder is no candidate
#ifdef _WIN32
  // Creating a link needs a privilege on Windows (and Wine has none): a plain file stands in.
  write_file(dir.path() / "tarnek-worker-x86_64-pc-windows-msvc.exe", "x");
#else
  write_file(dir.path() / "real", "x");
  std::filesystem::create_symlink(dir.path() / "real",
                                  dir.path() / "tarnek-worker-x86_64-pc-windows-msvc.exe");
#endif
  write_file(dir.path() / "tarnek-worker.exe", "x");
  EXPECT_EQ(locate_worker_from(std::nullopt, exe_in(dir.path())).value(),
            dir.path() / "tarnek-worker-x86_64-pc-windows-msvc.exe");
}

// Three ways to fail are tested: nothing in the folder, a program path with no parent directory,
// and a failed program lookup whose text is appended.
TEST(WorkerLocation, Failures) {
  TempDir dir;
  EXPECT_EQ(error_of(locate_worker_from(std::nullopt, exe_in(dir.path()))),
            make_core_error("SIDECAR_NOT_FOUND",
                            "bundled sidecar missing next to " + dir.path().string()));
  EXPECT_EQ(error_of(locate_worker_from(std::nullopt, std::filesystem::path("nurv-worker"))),
            make_core_error("SIDECAR_NOT_FOUND", "app exe has no directory"));
  auto no_exe = locate_worker_from(
      std::nullopt,
      std::unexpected(SystemError{std::make_error_code(std::errc::io_error), "boom"}));
  EXPECT_EQ(error_of(no_exe), make_core_error("SIDECAR_NOT_FOUND", "cannot locate app exe: boom"));
}

}  // namespace
}  // namespace nurv::bridge::testing
