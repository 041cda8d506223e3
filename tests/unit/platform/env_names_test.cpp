#include <gtest/gtest.h>

#include "platform/env_names.hpp"

namespace nurv::platform {
namespace {

using Order = bool (*)(std::string_view, std::string_view);

bool same_name(Order order, std::string_view a, std::string_view b) {
  return !order(a, b) && !order(b, a);
}

TEST(EnvNames, WindowsFoldsAsciiCaseAndLinuxDoesNot) {
  struct Case {
    std::string_view a, b;
    bool same_on_windows, same_on_linux;
  };
  const Case cases[] = {
      {"PATH", "PATH", true, true},
      {"PATH", "Path", true, false},
      {"path", "PATH", true, false},
      {"ProgramFiles(x86)", "PROGRAMFILES(X86)", true, false},
      {"A_1", "a_1", true, false},
      {"PATH", "PATHS", false, false},
      {"PATH", "PATH ", false, false},
      {"", "", true, true},
      {"[", "{", false, false},  // beside the letters, not folded onto them
      {"@", "`", false, false},
      // Beyond ASCII the bytes compare as they are.
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", false, false},  // ÉTÉ, été
      {"\xC3\x89TAT", "\xC3\x89tat", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_name(windows_env_name_less, c.a, c.b), c.same_on_windows) << c.a << " " << c.b;
    EXPECT_EQ(same_name(linux_env_name_less, c.a, c.b), c.same_on_linux) << c.a << " " << c.b;
  }
}

TEST(EnvNames, ThisBuildFollowsItsSystemsRule) {
#ifdef _WIN32
  EXPECT_TRUE(same_name(env_name_less, "PATH", "Path"));
#else
  EXPECT_FALSE(same_name(env_name_less, "PATH", "Path"));
#endif
}

}  // namespace
}  // namespace nurv::platform
