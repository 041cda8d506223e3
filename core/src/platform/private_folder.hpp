#pragma once
// Folders that hold the user's own data: created for their owner only, and made durable.

#include <expected>
#include <filesystem>

#include "platform/system_error.hpp"

namespace nurv::platform {

// Creates the folder with all missing parents; a folder that exists already is fine. On Linux a
// folder created here (not its parents) is open to its owner only (0700); on Windows it inherits
// the access rules of its parent, as the user's application data folder keeps them private.
std::expected<void, SystemError> create_private_folder(const std::filesystem::path& folder);

// Waits until the folder's entries (a file renamed into it or removed from it) are on the disk.
// On a file system that cannot flush a folder (some on Windows) there is nothing to wait for.
std::expected<void, SystemError> sync_folder(const std::filesystem::path& folder);

}  // namespace nurv::platform
