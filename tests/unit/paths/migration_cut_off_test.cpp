// The copy from the previous product's folder cut off at each point that matters, by a real
// process that ends there (or is killed there); the next start must leave the new folder with
// the whole copy, or fall back to the previous product's folder with the warning.

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "paths/file_io.hpp"
#include "paths/migration.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace nurv::paths {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int32_t kCutOff = 3;  // the status of a legacy-copy run that ended at its point

void put(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

std::string get(const fs::path& file) {
  return read_file(file).value_or("<missing>");
}

// The folder's entries, sorted; the process id in a temporary file's name becomes "*".
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (const auto mark = name.find(".tmp-"); mark != std::string::npos) {
      name = name.substr(0, mark) + ".tmp-*";
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A start of the program that resolves its data folder, ending at `point` (none: runs whole).
platform::Process start(const fs::path& fresh, const fs::path& legacy, const std::string& point) {
  platform::ProcessSpec spec;
  spec.program = NURV_LEGACY_COPY;
  spec.args = {fresh.string(), legacy.string()};
  if (!point.empty()) spec.args.push_back(point);
  spec.stdin_mode = platform::Stdio::Null;
  spec.stdout_mode = platform::Stdio::Null;
  auto process = platform::spawn_process(spec);
  EXPECT_TRUE(process) << process.error().text;
  return process ? std::move(*process) : platform::Process{};
}

// The run's exit status, waited for up to a minute; a run that goes on is killed and named.
std::optional<std::int32_t> exit_status(platform::Process& process, const std::string& step) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    auto status = process.try_wait();
    if (!status) {
      ADD_FAILURE() << step << ": " << status.error().text;
      return std::nullopt;
    }
    if (*status) return (*status)->code;
    if (std::chrono::steady_clock::now() > deadline) {
      process.kill();
      (void)process.wait();
      ADD_FAILURE() << step << " did not end within 60 s";
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
}

class MigrationCutOff : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path fresh = tmp / "NURV";
  fs::path legacy = tmp / "Tarnek";
  const std::vector<std::string> whole{"device-key.json", "policy.json", "refresh-token"};

  void put_legacy_session() {
    put(legacy / "device-key.json", "old key");
    put(legacy / "refresh-token", "old token, long enough to be cut in two");
    put(legacy / "policy.json", "old policy");
  }

  // Runs a start that ends at `point`, and checks that it ended there.
  void cut_at(const std::string& point) {
    auto process = start(fresh, legacy, point);
    EXPECT_EQ(exit_status(process, "the start cut off at " + point), kCutOff)
        << "the copy never reached " << point;
  }

  // The new folder holds the whole copy, used by the next start without a warning, and the
  // previous product's folder is as it was.
  void expect_whole_copy(const DataDirResolution& next) {
    EXPECT_EQ(next.path, fresh);
    EXPECT_FALSE(next.legacy_fallback);
    EXPECT_FALSE(next.warning) << *next.warning;
    EXPECT_EQ(names_in(fresh), whole);
    for (const auto& name : whole) EXPECT_EQ(get(fresh / name), get(legacy / name)) << name;
    EXPECT_EQ(names_in(legacy), whole);
    EXPECT_EQ(get(legacy / "device-key.json"), "old key");
  }
};

TEST_F(MigrationCutOff, TheNextStartCompletesTheCopy) {
  const std::string record = kCopyRecordName;
  struct Case {
    std::string point;
    std::vector<std::string> left;  // what the cut leaves in the new folder
  };
  const Case cases[] = {
      {"record", {record}},
      {"in-place:device-key.json", {"device-key.json", record}},
      {"copying:refresh-token", {"device-key.json", record, "refresh-token.tmp-*"}},
      {"in-place:refresh-token", {"device-key.json", record, "refresh-token"}},
      {"flushed", {"device-key.json", record, "policy.json", "refresh-token"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("cut at " + c.point);
    testing::TempDir dir;
    fresh = dir / "NURV";
    legacy = dir / "Tarnek";
    put_legacy_session();
    cut_at(c.point);
    EXPECT_EQ(names_in(fresh), c.left);

    expect_whole_copy(resolve_data_dir_from(fresh, legacy));
  }
}

TEST_F(MigrationCutOff, FilesThatWereThereBeforeAreNeverTouched) {
  put_legacy_session();
  put(fresh / "policy.json", "old policy");  // the same content as the previous product's
  const auto long_ago = fs::last_write_time(fresh / "policy.json") - 24h;
  fs::last_write_time(fresh / "policy.json", long_ago);
  cut_at("flushed");

  expect_whole_copy(resolve_data_dir_from(fresh, legacy));
  EXPECT_EQ(fs::last_write_time(fresh / "policy.json"), long_ago) << "removed and copied again";
}

TEST_F(MigrationCutOff, AFolderUsedSinceIsFinishedNotUndone) {
  // A start of an older version took the cut-off copy as the wallet, and its worker replaced
  // the refresh token.
  put_legacy_session();
  cut_at("in-place:refresh-token");
  put(fresh / "refresh-token", "new token");

  const auto next = resolve_data_dir_from(fresh, legacy);
  EXPECT_EQ(next.path, fresh);
  EXPECT_FALSE(next.warning);
  EXPECT_EQ(names_in(fresh), whole);
  EXPECT_EQ(get(fresh / "device-key.json"), "old key");
  EXPECT_EQ(get(fresh / "refresh-token"), "new token");
  EXPECT_EQ(get(fresh / "policy.json"), "old policy");
}

TEST_F(MigrationCutOff, ACopyWhoseOriginalsAreGoneIsKept) {
  put_legacy_session();
  cut_at("in-place:device-key.json");
  testing::remove_tree(legacy);  // the previous product was uninstalled meanwhile

  const auto next = resolve_data_dir_from(fresh, legacy);
  EXPECT_EQ(next.path, fresh);
  EXPECT_FALSE(next.warning);
  EXPECT_EQ(names_in(fresh), std::vector<std::string>{"device-key.json"});
  EXPECT_EQ(get(fresh / "device-key.json"), "old key");
}

TEST_F(MigrationCutOff, ACopyThatCannotBeSettledFallsBackUntilItCan) {
  put_legacy_session();
  cut_at("in-place:refresh-token");
  fs::remove(legacy / "refresh-token");
  fs::create_directory(legacy / "refresh-token");  // cannot be read to compare with the copy

  const auto next = resolve_data_dir_from(fresh, legacy);
  EXPECT_EQ(next.path, legacy);
  EXPECT_TRUE(next.legacy_fallback);
  ASSERT_TRUE(next.warning);
  EXPECT_NE(next.warning->find("(cannot read " + (legacy / "refresh-token").string() + ": "),
            std::string::npos)
      << *next.warning;
  EXPECT_EQ(names_in(fresh),
            (std::vector<std::string>{"device-key.json", kCopyRecordName, "refresh-token"}));

  fs::remove(legacy / "refresh-token");
  put(legacy / "refresh-token", "old token, long enough to be cut in two");
  expect_whole_copy(resolve_data_dir_from(fresh, legacy));
}

#ifndef _WIN32
TEST_F(MigrationCutOff, KilledWhileCopyingTheSecondCredential) {
  // The previous product's refresh token is a pipe, so the copy waits half way through it,
  // where the test kills the process.
  put(legacy / "device-key.json", "old key");
  put(legacy / "policy.json", "old policy");
  const fs::path token = legacy / "refresh-token";
  ASSERT_EQ(::mkfifo(token.c_str(), 0600), 0);
  auto process = start(fresh, legacy, "");

  const auto deadline = std::chrono::steady_clock::now() + 30s;
  const auto before_deadline = [&] {
    std::this_thread::sleep_for(5ms);
    return std::chrono::steady_clock::now() < deadline;
  };
  int writer = -1;  // opened once the copy has opened the pipe for reading
  while ((writer = ::open(token.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
         before_deadline()) {
  }
  EXPECT_GE(writer, 0) << "the copy never read the refresh token";
  const std::string half = "old to";
  EXPECT_EQ(::write(writer, half.data(), half.size()), static_cast<ssize_t>(half.size()));
  const auto holds_half = [&] {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fresh, ec)) {
      if (entry.path().filename().string().starts_with("refresh-token.tmp-") &&
          get(entry.path()) == half) {
        return true;
      }
    }
    return false;
  };
  while (!holds_half() && before_deadline()) {
  }
  EXPECT_TRUE(holds_half()) << "the copy never wrote part of the refresh token";
  EXPECT_TRUE(process.kill());
  EXPECT_EQ(exit_status(process, "the killed start"), 128 + 9);
  if (writer >= 0) ::close(writer);

  fs::remove(token);
  put(token, "old token");
  const auto next = resolve_data_dir_from(fresh, legacy);
  EXPECT_EQ(next.path, fresh);
  EXPECT_FALSE(next.warning);
  EXPECT_EQ(names_in(fresh), whole);
  EXPECT_EQ(get(fresh / "refresh-token"), "old token");
  EXPECT_EQ(get(fresh / "policy.json"), "old policy");
}
#endif

}  // namespace
}  // namespace nurv::paths
