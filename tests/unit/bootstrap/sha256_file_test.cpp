/*
 * Checks sha256_file against known digests, its error text for a file it cannot open, and
 * digest_matches. Each case writes its content to a file in the temporary folder, hashes it and
 * removes it. A failed read comes back as an error string that names the path and the OS reason.
 */
#include "bootstrap/sha256_file.hpp"

#include <gtest/gtest.h>

#include "platform/system_error.hpp"

#include <filesystem>
#include <fstream>

namespace nurv {
namespace {

namespace fs = std::filesystem;

fs::path write_file(const std::string& name, const std::string& content) {
  const auto path = fs::temp_directory_path() / ("nurv-sha-" + name);
  // The stream is a temporary, so it flushes and closes at the end of this statement, before the
  // file is hashed.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(Sha256File, KnownDigestsIncludingAFileOfManyPieces) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [content, digest] : cases) {
    // The file name is the content size (0, 3, 1000000), so the cases never share a file; the
    // million-byte case must be hashed across many reads.
    const auto path = write_file(std::to_string(content.size()), content);
    EXPECT_EQ(sha256_file(path), digest);
    fs::remove(path);
  }
}

TEST(Sha256File, UnreadableFileNamesPathAndReason) {
  const auto path = fs::temp_directory_path() / "nurv-sha-missing";
  const auto digest = sha256_file(path);
  ASSERT_FALSE(digest);
#ifdef _WIN32
  const std::string reason = platform::system_error_from_os(2).text;  // ERROR_FILE_NOT_FOUND
#else
  // Error 2 is the missing-file code on both platforms.
  const std::string reason = "No such file or directory (os error 2)";
#endif
  EXPECT_EQ(digest.error(), "Could not read " + path.string() + ": " + reason);
}

TEST(DigestMatches, CaseIgnoredButLengthMustBe64) {
  const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  EXPECT_TRUE(digest_matches(lower, lower));
  EXPECT_TRUE(digest_matches(lower, upper));
  // An empty expectation fails even though it differs from the digest only in length.
  EXPECT_FALSE(digest_matches(lower, ""));
  EXPECT_FALSE(digest_matches(lower, upper.substr(0, 63)));
  // This is 64 characters that differ in the last one only; the comparison checks every character.
  EXPECT_FALSE(digest_matches(lower, lower.substr(0, 63) + "e"));
}

}  // namespace
}  // namespace nurv
