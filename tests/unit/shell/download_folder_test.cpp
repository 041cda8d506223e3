/*
 * Tests download_folder, which picks the download folder from the desktop's named entry, the home
 * folder, and whether home/Downloads exists.
 */
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "shell/download_folder.hpp"

namespace nurv::shell {
namespace {

namespace fs = std::filesystem;

struct FolderCase {
  const char* name;
  std::optional<fs::path> xdg_download;
  fs::path home;
  bool home_downloads_exists;
  fs::path expected;
};

// A named folder wins, with any trailing separator dropped. An empty entry counts as none, and so
// does one equal to home once trailing separators and dot steps are ignored. With none named,
// home/Downloads is used if it exists, otherwise home itself.
TEST(DownloadFolder, TheDesktopsFolderThenDownloadsThenHome) {
  const FolderCase cases[] = {
      {"named folder", fs::path("/home/ada/Fetched"), "/home/ada", true, "/home/ada/Fetched"},
      {"named folder outside home", fs::path("/data/incoming"), "/home/ada", false,
       "/data/incoming"},
      {"named folder with a trailing separator", fs::path("/data/incoming/"), "/home/ada", true,
       "/data/incoming"},
      {"none named, Downloads exists", std::nullopt, "/home/ada", true, "/home/ada/Downloads"},
      {"none named, no Downloads", std::nullopt, "/home/ada", false, "/home/ada"},
      {"empty entry", fs::path(), "/home/ada", true, "/home/ada/Downloads"},
      // An entry naming the home folder itself switches the folder off (and is what some GLib
      // versions answer when none is named).
      {"home itself", fs::path("/home/ada"), "/home/ada", true, "/home/ada/Downloads"},
      {"home with a trailing separator", fs::path("/home/ada/"), "/home/ada", false, "/home/ada"},
      {"home with a dot step", fs::path("/home/ada/./"), "/home/ada", true, "/home/ada/Downloads"},
      {"home given with a trailing separator", fs::path("/home/ada"), "/home/ada/", true,
       "/home/ada/Downloads"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_folder(c.xdg_download, c.home, c.home_downloads_exists), c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace nurv::shell
