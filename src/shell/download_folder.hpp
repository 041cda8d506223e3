#pragma once
// Where the Linux window saves what the page downloads (the diagnostics file).

#include <filesystem>
#include <optional>

namespace nurv::shell {

// The folder for downloads: the desktop's XDG download folder when it names one (an entry that
// is empty or is the home folder itself names none), else `~/Downloads` when it exists, else
// the home folder.
std::filesystem::path download_folder(const std::optional<std::filesystem::path>& xdg_download,
                                      const std::filesystem::path& home,
                                      bool home_downloads_exists);

}  // namespace nurv::shell
