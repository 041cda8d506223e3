/*
 * Tests the rules that pick the application data folder. Both rules are pure functions of an
 * injected environment lookup, so no real variable is read. The app name is joined onto the first
 * usable base, and an empty variable counts as unset. With no base left, the result is the bare
 * relative app name.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "paths/folder_rules.hpp"

namespace nurv::paths {
namespace {

namespace fs = std::filesystem;

// The map is captured by value, so the lookup stays valid after `vars` goes out of scope. An
// absent name gives nullopt rather than an empty path.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<fs::path> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return fs::path(it->second);
  };
}

struct RuleCase {
  std::map<std::string, std::string> env;
  fs::path expected;
};

// APPDATA is used first, then USERPROFILE with AppData\Roaming. A blank of one space is not empty,
// so it counts as set. Linux variables are ignored.
TEST(FolderRules, Windows) {
  const RuleCase cases[] = {
      {{{"APPDATA", "C:\\Users\\ana\\AppData\\Roaming"}, {"USERPROFILE", "C:\\Users\\ana"}},
       fs::path("C:\\Users\\ana\\AppData\\Roaming") / "NURV"},
      {{{"APPDATA", ""}, {"USERPROFILE", "C:\\Users\\ana"}},
       fs::path("C:\\Users\\ana") / "AppData" / "Roaming" / "NURV"},
      {{{"USERPROFILE", "C:\\Users\\ana"}},
       fs::path("C:\\Users\\ana") / "AppData" / "Roaming" / "NURV"},
      {{{"APPDATA", " "}}, fs::path(" ") / "NURV"},  // blanks count as set
      {{{"APPDATA", ""}, {"USERPROFILE", ""}}, fs::path("NURV")},
      {{}, fs::path("NURV")},
      {{{"XDG_DATA_HOME", "/x"}, {"HOME", "/home/ana"}}, fs::path("NURV")},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_app_folder(env_of(c.env), "NURV"), c.expected);
  // A second app name shows that the name is a parameter, not fixed text.
  EXPECT_EQ(windows_app_folder(env_of({{"APPDATA", "R"}}), "Tarnek"), fs::path("R") / "Tarnek");
}

// XDG_DATA_HOME is used first, then HOME with .local/share. APPDATA plays no part here.
TEST(FolderRules, Linux) {
  const RuleCase cases[] = {
      {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/ana"}}, fs::path("/data/NURV")},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/ana"}}, fs::path("/home/ana/.local/share/NURV")},
      {{{"HOME", "/home/ana"}}, fs::path("/home/ana/.local/share/NURV")},
      {{{"XDG_DATA_HOME", ""}, {"HOME", ""}}, fs::path("NURV")},
      {{{"APPDATA", "/appdata"}}, fs::path("NURV")},
      {{}, fs::path("NURV")},
  };
  for (const auto& c : cases) EXPECT_EQ(linux_app_folder(env_of(c.env), "NURV"), c.expected);
  EXPECT_EQ(linux_app_folder(env_of({{"HOME", "/h"}}), "Tarnek"),
            fs::path("/h/.local/share/Tarnek"));
}

}  // namespace
}  // namespace nurv::paths
