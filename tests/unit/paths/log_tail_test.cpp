#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cwctype>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "paths/layout.hpp"
#include "paths/log_tail.hpp"
#include "support/temp_dir.hpp"

namespace nurv::paths {
namespace {

namespace fs = std::filesystem;

class LogTail : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path dir = tmp / "NURV";

  void SetUp() override { ASSERT_TRUE(ensure_layout(dir)); }

  fs::path write(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  std::expected<std::string, platform::SystemError> tail(const fs::path& file, std::uint64_t max) {
    return read_log_tail(dir, file.string(), max);
  }
};

TEST_F(LogTail, ClampsTheBudget) {
  const auto log = write(dir / "logs" / "sidecar-1-1.log", "line one\nline two\n");
  EXPECT_EQ(tail(log, 0).value(), "\n");
  EXPECT_EQ(tail(log, 9).value(), "line two\n");
  EXPECT_EQ(tail(log, 65536).value(), "line one\nline two\n");
  EXPECT_EQ(tail(write(dir / "logs" / "empty.log", ""), 10).value(), "");

  std::string big(kLogTailLimit + 10, 'a');
  big.back() = 'z';
  const auto large = write(dir / "logs" / "big.log", big);
  const auto got = tail(large, UINT64_MAX).value();
  EXPECT_EQ(got.size(), kLogTailLimit);
  EXPECT_EQ(got.back(), 'z');
}

TEST_F(LogTail, ACutThroughACharacterLeavesOneReplacementPerRemainingByte) {
  const auto log = write(dir / "logs" / "euro.log",
                         "\xE2\x82\xAC"
                         "abc");
  EXPECT_EQ(tail(log, 5).value(),
            "\xEF\xBF\xBD\xEF\xBF\xBD"
            "abc");
  EXPECT_EQ(tail(log, 4).value(),
            "\xEF\xBF\xBD"
            "abc");
  EXPECT_EQ(tail(log, 6).value(),
            "\xE2\x82\xAC"
            "abc");
}

TEST_F(LogTail, ServesOnlyFilesDirectlyInsideLogs) {
  const auto inside = write(dir / "logs" / "a.log", "ok");
  const auto nested = write(dir / "logs" / "sub" / "b.log", "no");
  const auto elsewhere = write(tmp / "c.log", "no");
  const auto policy = write(dir / "policy.json", "no");
  std::vector<fs::path> refused = {nested, elsewhere, policy, dir / "logs"};
  // Symbolic links need a privilege on Windows (and are missing under Wine); Linux always has them.
  std::error_code no_links;
  fs::create_symlink(elsewhere, dir / "logs" / "link.log", no_links);
  if (!no_links) refused.push_back(dir / "logs" / "link.log");
  for (const auto& file : refused) {
    auto result = tail(file, 100);
    ASSERT_FALSE(result) << file;
    EXPECT_EQ(result.error().text, "log file must be inside the app logs folder");
    EXPECT_TRUE(result.error().is(std::errc::permission_denied));
  }
  // Paths that resolve to a file directly inside logs are served.
  if (!no_links) {
    fs::create_symlink(inside, tmp / "outside-link.log");
    EXPECT_EQ(tail(tmp / "outside-link.log", 100).value(), "ok");
  }
  EXPECT_EQ(tail(dir / "logs" / "sub" / ".." / "a.log", 100).value(), "ok");
}

TEST_F(LogTail, RelativeRequestsAreResolvedFromTheCurrentFolder) {
  write(dir / "logs" / "a.log", "ok");
  const auto previous = fs::current_path();
  fs::current_path(dir);
  auto result = read_log_tail(dir, "logs/a.log", 100);
  fs::current_path(previous);
  EXPECT_EQ(result.value(), "ok");
}

TEST_F(LogTail, MissingFilesAndFoldersAreSystemErrors) {
  auto missing = tail(dir / "logs" / "none.log", 100);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory));

  auto no_logs = read_log_tail(tmp / "other", (tmp / "x").string(), 100);
  ASSERT_FALSE(no_logs);
  EXPECT_TRUE(no_logs.error().is(std::errc::no_such_file_or_directory));
}

TEST_F(LogTail, ALogFolderEntryThatIsAFolderCannotBeRead) {
  fs::create_directories(dir / "logs" / "folder.log");
  auto result = tail(dir / "logs" / "folder.log", 100);
  ASSERT_FALSE(result);
#ifdef _WIN32
  // Windows refuses to open a folder as a file with "access denied".
  EXPECT_TRUE(result.error().is(std::errc::permission_denied)) << result.error().text;
#else
  EXPECT_TRUE(result.error().is(std::errc::is_a_directory)) << result.error().text;
#endif
}

TEST_F(LogTail, ReadsOnlyTheTailOfAHugeFile) {
  // On Linux a sparse file far larger than memory: reading it whole would never come back.
  // Wine gives a grown file real disk space, so there it is only large.
#ifdef _WIN32
  constexpr std::uint64_t kSize = std::uint64_t{256} << 20;
#else
  constexpr std::uint64_t kSize = std::uint64_t{64} << 30;
#endif
  const auto log = write(dir / "logs" / "huge.log", "head\n");
  fs::resize_file(log, kSize);
  std::ofstream(log, std::ios::binary | std::ios::app) << "the end\n";
  EXPECT_EQ(tail(log, 8).value(), "the end\n");
  const auto got = tail(log, UINT64_MAX).value();
  EXPECT_EQ(got.size(), kLogTailLimit);
  EXPECT_TRUE(got.ends_with(std::string(16, '\0') + "the end\n"));
}

#ifdef _WIN32
TEST_F(LogTail, OnWindowsTheDataFolderMayBeNamedInAnotherCase) {
  write(dir / "logs" / "a.log", "ok");
  std::wstring name = dir.wstring();
  for (auto& c : name) c = static_cast<wchar_t>(std::towupper(c));
  const fs::path upper(name);
  EXPECT_EQ(read_log_tail(upper, (upper / "LOGS" / "A.LOG").string(), 100).value(), "ok");
}

TEST_F(LogTail, OnWindowsTheDataFolderMayBeNamedByAnotherNameForTheSamePlace) {
  // A short (8.3) name, like a substituted or mapped drive, names the folder otherwise than the
  // system names a file opened in it.
  const auto long_dir = tmp / "a folder with a long name" / "NURV";
  ASSERT_TRUE(ensure_layout(long_dir));
  write(long_dir / "logs" / "a.log", "ok");
  std::wstring name(MAX_PATH, L'\0');
  const DWORD length = ::GetShortPathNameW(long_dir.c_str(), name.data(), MAX_PATH);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
  name.resize(length);
  const fs::path short_dir(name);
  ASSERT_NE(short_dir, long_dir) << "the system gave no short name";
  auto result = read_log_tail(short_dir, (short_dir / "logs" / "a.log").string(), 100);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, "ok");
}
#endif

#ifndef _WIN32
TEST_F(LogTail, APipeInLogsIsRefusedWithoutWaitingForAWriter) {
  const auto fifo = dir / "logs" / "pipe.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto reading = std::async(std::launch::async, [&] { return tail(fifo, 100); });
  if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "reading a pipe waits for a writer";
    ::close(::open(fifo.c_str(), O_WRONLY));  // lets the waiting reader go
  }
  auto result = reading.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "not a regular file");
}

TEST_F(LogTail, AFileSwappedForALinkAfterTheCheckIsNeverServed) {
  // A hostile process replaces logs/x.log between the path check and the open. Each row stages
  // the replacement in logs and renames it over the log, as that process would.
  const auto secret = write(tmp / "secret.txt", "secret");
  const auto other = write(dir / "logs" / "other.log", "other log");
  const auto log = dir / "logs" / "x.log";
  const auto staged = dir / "logs" / "staged";
  const auto outside = std::unexpected(std::string("log file must be inside the app logs folder"));
  struct Row {
    const char* replacement;
    std::function<void()> stage;
    std::expected<std::string, std::string> served;
  };
  const std::vector<Row> rows = {
      {"a link to a file outside logs", [&] { fs::create_symlink(secret, staged); }, outside},
      {"a link to another log", [&] { fs::create_symlink(other, staged); }, outside},
      {"another log", [&] { write(staged, "new log"); }, "new log"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.replacement);
    write(log, "log");
    auto checked = check_log_path(dir, log.string());
    ASSERT_TRUE(checked) << checked.error().text;
    row.stage();
    fs::rename(staged, log);
    auto result = read_checked_log_tail(*checked, 100);
    if (row.served) {
      ASSERT_TRUE(result) << result.error().text;
      EXPECT_EQ(*result, *row.served);
    } else {
      ASSERT_FALSE(result) << *result;
      EXPECT_EQ(result.error().text, row.served.error());
      EXPECT_TRUE(result.error().is(std::errc::permission_denied));
    }
    fs::remove(log);
  }
  // A log removed after the check is missing.
  write(log, "log");
  auto checked = check_log_path(dir, log.string());
  ASSERT_TRUE(checked) << checked.error().text;
  fs::remove(log);
  auto removed = read_checked_log_tail(*checked, 100);
  ASSERT_FALSE(removed) << *removed;
  EXPECT_TRUE(removed.error().is(std::errc::no_such_file_or_directory)) << removed.error().text;
}

TEST_F(LogTail, ALogSwappedBackAndForthWithALinkServesOnlyTheLog) {
  // The whole read while a hostile process keeps swapping logs/x.log between a log and a link to
  // a file outside logs. Whichever moment each read hits, it gives the log or a refusal. (Where
  // in a read the swaps land is up to the scheduler; the test above puts one between the check
  // and the open.)
  const auto secret = write(tmp / "secret.txt", "secret");
  const auto log = dir / "logs" / "x.log";
  write(log, "log");
  ASSERT_EQ(tail(log, 100).value_or("refused"), "log");
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    const auto staged = dir / "logs" / "staged";
    for (bool link = true; !done; link = !link) {
      std::error_code ec;
      fs::remove(staged, ec);
      if (link) {
        fs::create_symlink(secret, staged, ec);
      } else {
        std::ofstream(staged, std::ios::binary) << "log";
      }
      fs::rename(staged, log, ec);
    }
  });
  for (int i = 0; i < 5000; ++i) {
    auto result = tail(log, 100);
    if (!result) {
      EXPECT_TRUE(result.error().text == "log file must be inside the app logs folder" ||
                  result.error().is(std::errc::no_such_file_or_directory))
          << result.error().text;
      continue;
    }
    EXPECT_EQ(*result, "log");
    if (*result != "log") break;
  }
  done = true;
  swapper.join();
}
#endif

}  // namespace
}  // namespace nurv::paths
