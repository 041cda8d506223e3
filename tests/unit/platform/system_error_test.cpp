#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/system_error.hpp"

namespace nurv::platform {
namespace {

TEST(SystemError, KeepsKindAndNamesTheOsError) {
  const SystemError error = system_error_from_os(ENOENT);
  EXPECT_TRUE(error.is(std::errc::no_such_file_or_directory));
  EXPECT_NE(error.text.find("(os error 2)"), std::string::npos);
}

TEST(SystemError, FromFilesystemErrorKeepsKind) {
  std::error_code code;
  (void)std::filesystem::file_size("/nonexistent/nurv-test-file", code);
  EXPECT_TRUE(system_error_from(code).is(std::errc::no_such_file_or_directory));
}

}  // namespace
}  // namespace nurv::platform
