/*
 * Picks the download folder from the XDG entry, the home folder and whether ~/Downloads exists,
 * comparing paths only after lexical tidying, so "/home/u/" and "/home/u/." both count as the home
 * folder.
 */
#include "shell/download_folder.hpp"

namespace nurv::shell {
namespace {

namespace fs = std::filesystem;

// The path without "." or ".." steps and without a trailing separator.
fs::path tidy(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  // "/home/u/" keeps an empty filename after normalizing, so its parent "/home/u" drops the
  // separator; "/" has no relative path and stays.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

fs::path download_folder(const std::optional<fs::path>& xdg_download, const fs::path& home,
                         bool home_downloads_exists) {
  if (xdg_download && !xdg_download->empty() && tidy(*xdg_download) != tidy(home)) {
    return tidy(*xdg_download);
  }
  if (home_downloads_exists) return tidy(home) / "Downloads";
  return tidy(home);
}

}  // namespace nurv::shell
