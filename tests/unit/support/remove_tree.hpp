#pragma once
// Removes a folder and everything in it, for test clean-up. Unlike std::filesystem::remove_all
// it lists a folder before removing from it: on Windows a file that another thread is still
// closing is only deleted at its last close, and remove_all can loop on such an entry forever.
// It retries for a while, then leaves whatever it could not remove.

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

namespace nurv::testing {

inline void remove_entries(const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> entries;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    entries.push_back(it->path());
  }
  for (const auto& entry : entries) {
    if (std::filesystem::is_directory(std::filesystem::symlink_status(entry, ec))) {
      remove_entries(entry);
    }
    std::filesystem::remove(entry, ec);
  }
}

inline void remove_tree(const std::filesystem::path& root) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(root, ec))) return;
    remove_entries(root);
    if (std::filesystem::remove(root, ec) && !ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace nurv::testing
