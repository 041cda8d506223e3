/*
 * Tests the embedded page assets and the check that a page build folder holds exactly the expected
 * files. The table tests read the table back through `lookup` and `mime_type`, and compare it with
 * the files on disk under NURV_DIST_DIR. The `check_page_files` tests start from the complete list
 * that `complete_page` gives, drop or add names, and then look for a fragment of the error text.
 */
#include "assets/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "page_files.hpp"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are, so the bytes compare exactly with the embedded ones.
// A file that fails to open reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AssetTable, HoldsTheThirteenPageFilesSortedByPath) {
  auto table = nurv::assets::table();
  ASSERT_EQ(table.size(), 13u);
  std::vector<std::string> paths;
  for (const auto& entry : table) {
    // Table keys carry a leading slash. `check_page_files` takes folder-relative names such as
    // "index.html", so the slash is stripped first.
    ASSERT_TRUE(entry.path.starts_with("/")) << entry.path;
    paths.emplace_back(entry.path.substr(1));
  }
  // Removing the same one-character prefix from every key leaves their order unchanged, so this
  // also checks the table's own order.
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  auto checked = nurv::embed::check_page_files(paths);
  EXPECT_TRUE(checked) << checked.error();
  EXPECT_TRUE(nurv::assets::lookup("/index.html"));
}

TEST(AssetTable, RoundTripGivesBackEveryFileOfThePageBuild) {
  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(NURV_DIST_DIR)) {
    if (!item.is_regular_file()) continue;
    ++files;
    // `generic_string` gives forward slashes on Windows too, so a file under the assets folder
    // becomes "/assets/<name>", the form the table's keys use.
    std::string path = "/" + item.path().lexically_relative(NURV_DIST_DIR).generic_string();
    auto bytes = nurv::assets::lookup(path);
    ASSERT_TRUE(bytes) << path;
    EXPECT_EQ(*bytes, read_file(item.path())) << path;
  }
  // Only regular files are counted, so the assets folder itself does not add to the thirteen.
  EXPECT_EQ(files, 13u);
}

TEST(AssetTable, UnknownPathsAreNoAsset) {
  // Lookup matches the key exactly. It does no case folding, no trailing-slash trimming and no
  // ".." resolution, a folder is not an asset, and a name without the leading slash fails.
  for (const char* path : {"", "/", "index.html", "/INDEX.HTML", "/assets", "/assets/",
                           "/index.html/", "/../index.html", "/nope.js"}) {
    EXPECT_FALSE(nurv::assets::lookup(path)) << path;
  }
}

TEST(AssetTable, MimeTypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  for (auto [path, type] : {
           Case{"/index.html", "text/html; charset=utf-8"},
           Case{"/assets/index-a1.js", "text/javascript; charset=utf-8"},
           Case{"/assets/index-a1.css", "text/css; charset=utf-8"},
           Case{"/assets/inter-latin-wght-normal-x.woff2", "font/woff2"},
           Case{"/mark.svg", "image/svg+xml"},
           Case{"/blob", "application/octet-stream"},
       }) {
    // "/blob" has no extension, so it falls back to the generic binary type.
    EXPECT_EQ(nurv::assets::mime_type(path), type) << path;
  }
}

// 3 page files plus 7 Inter subsets plus 3 Space Grotesk subsets make 13. The hash parts of the
// names are arbitrary.
std::vector<std::string> complete_page() {
  std::vector<std::string> files = {"index.html", "assets/index-B3x_9-aZ.js",
                                    "assets/index-Dq1.css"};
  for (const char* subset :
       {"latin", "latin-ext", "cyrillic", "cyrillic-ext", "greek", "greek-ext", "vietnamese"}) {
    files.push_back(std::string("assets/inter-") + subset + "-wght-normal-Ab12.woff2");
  }
  for (const char* subset : {"latin", "latin-ext", "vietnamese"}) {
    files.push_back(std::string("assets/space-grotesk-") + subset + "-wght-normal-Cd34.woff2");
  }
  return files;
}

TEST(PageFiles, AcceptsExactlyTheThirteenFiles) {
  auto checked = nurv::embed::check_page_files(complete_page());
  EXPECT_TRUE(checked) << checked.error();
}

TEST(PageFiles, RefusesABuildThatDiffers) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    const char* message_part;
  };
  // Drops every file whose name contains the fragment. "inter-latin-wght" removes only the latin
  // Inter font, because the latin-ext name reads "inter-latin-ext-wght".
  auto without = [](std::string_view name) {
    auto files = complete_page();
    std::erase_if(files, [&](const std::string& f) { return f.find(name) != std::string::npos; });
    return files;
  };
  auto with = [](std::string extra) {
    auto files = complete_page();
    files.push_back(std::move(extra));
    return files;
  };
  // Still thirteen files, but latin is gone and latin-ext appears twice. The check must therefore
  // match each subset, not just count files, and it reports the missing latin font.
  auto latin_ext_twice = without("inter-latin-wght");
  latin_ext_twice.push_back("assets/inter-latin-ext-wght-normal-Zz.woff2");
  const Case cases[] = {
      {"empty folder", {}, "missing: index.html"},
      {"no entry page", without("index.html"), "missing: index.html"},
      {"no script", without(".js"), "missing: assets/index-<hash>.js"},
      {"no stylesheet", without(".css"), "missing: assets/index-<hash>.css"},
      {"a font missing", without("greek-ext"), "missing: assets/inter-greek-ext-"},
      {"a second script", with("assets/index-Other.js"), "more than one file for: assets/index-"},
      {"an extra file", with("favicon.ico"), "unexpected file: favicon.ico"},
      {"a font in the wrong folder", with("inter-latin-wght-normal-Ab12.woff2"),
       "unexpected file: inter-latin"},
      {"a subset twice, another one missing", latin_ext_twice, "missing: assets/inter-latin-<"},
  };
  for (const auto& c : cases) {
    auto checked = nurv::embed::check_page_files(c.files);
    ASSERT_FALSE(checked) << c.what;
    // Only a fragment of the message is required, so the wording around it may change.
    EXPECT_NE(checked.error().find(c.message_part), std::string::npos)
        << c.what << ": " << checked.error();
  }
}

}  // namespace
