#include <fstream>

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

}  // namespace
}  // namespace nurv::paths
