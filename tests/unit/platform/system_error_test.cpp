/*
 * Tests SystemError values built from an OS errno and from a std::error_code, and without_inserts,
 * which replaces message inserts with "the file".
 */
#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/system_error.hpp"

namespace nurv::platform {
namespace {

TEST(SystemError, KeepsKindAndNamesTheOsError) {
  const SystemError error = system_error_from_os(ENOENT);
  EXPECT_TRUE(error.is(std::errc::no_such_file_or_directory));
  // The text names the numeric code; ENOENT is 2.
  EXPECT_NE(error.text.find("(os error 2)"), std::string::npos);
}

TEST(SystemError, FromFilesystemErrorKeepsKind) {
  std::error_code code;
  (void)std::filesystem::file_size("/nonexistent/nurv-test-file", code);
  EXPECT_TRUE(system_error_from(code).is(std::errc::no_such_file_or_directory));
}

TEST(WithoutInserts, NoPlaceholderIsLeftAndTheSentenceReads) {
  // Inserts %1 to %99, with an optional !…! format, become "the file", capitalised at the start of
  // a sentence; %0, %x, a lone % and an empty message are left as they are.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Bad EXE format for %1.", "Bad EXE format for the file."},
      {"%1 is not a valid Win32 application.", "The file is not a valid Win32 application."},
      {"Cannot run %1!s! in Win32 mode.", "Cannot run the file in Win32 mode."},
      {"Done. %12 was moved to %2.", "Done. The file was moved to the file."},
      {"Access is denied.", "Access is denied."},
      {"100% done, %0 and %x stay", "100% done, %0 and %x stay"},
      {"ends with %", "ends with %"},
      {"", ""},
  };
  for (const auto& [message, text] : cases) EXPECT_EQ(without_inserts(message), text) << message;
}

}  // namespace
}  // namespace nurv::platform
