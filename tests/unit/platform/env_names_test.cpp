/*
 * Tests same_env_name under each ordering. windows_env_name_less folds the case of ASCII letters
 * only, and linux_env_name_less compares the bytes as they are. env_name_less, this build's own
 * ordering, also folds accented and Cyrillic letters on Windows, and elsewhere matches names only
 * when they are byte-equal.
 */
#include <gtest/gtest.h>

#include "platform/env_names.hpp"

namespace nurv::platform {
namespace {

bool same_name(EnvNameOrder order, std::string_view a, std::string_view b) {
  return same_env_name(order, a, b);
}

TEST(EnvNames, WindowsFoldsAsciiCaseAndLinuxDoesNot) {
  struct Case {
    std::string_view a, b;
    bool same_on_windows, same_on_linux;
  };
  // "[" with "{" and "@" with "`" differ by 0x20, just as the two cases of a letter do, so folding
  // must be limited to the letters.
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
      {"\xC3\x89TAT", "\xC3\x89tat", true, false},  // ÉTAT, État: the ASCII letters fold
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_name(windows_env_name_less, c.a, c.b), c.same_on_windows) << c.a << " " << c.b;
    EXPECT_EQ(same_name(linux_env_name_less, c.a, c.b), c.same_on_linux) << c.a << " " << c.b;
  }
}

TEST(EnvNames, ThisBuildFollowsItsSystemsRule) {
  struct Case {
    std::string_view a, b;
    bool same_on_windows;
  };
  // The ÉTÉ against ETE case shows that folding changes case but does not strip accents.
  const Case cases[] = {
      {"PATH", "Path", true},
      {"DEVICE_KEY_PATH", "Device_Key_Path", true},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", true},  // ÉTÉ, été
      {"\xD0\x9F\xD0\xA3\xD0\xA2\xD0\xAC", "\xD0\xBF\xD1\x83\xD1\x82\xD1\x8C", true},  // ПУТЬ, путь
      {"\xC3\x89T\xC3\x89", "ETE", false},                                             // ÉTÉ, ETE
      {"PATH", "PATHS", false},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(same_name(env_name_less, c.a, c.b), c.same_on_windows) << c.a << " " << c.b;
#else
    // Off Windows the expected result is plain byte equality, so the one table serves both
    // systems.
    EXPECT_EQ(same_name(env_name_less, c.a, c.b), c.a == c.b) << c.a << " " << c.b;
#endif
  }
}

}  // namespace
}  // namespace nurv::platform
