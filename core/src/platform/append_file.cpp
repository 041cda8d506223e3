/*
 * Moving and destroying an AppendFile: a moved-from object holds -1, so its destructor and close()
 * leave the handle alone.
 */
#include <utility>

#include "platform/append_file.hpp"

namespace nurv::platform {

AppendFile::AppendFile(AppendFile&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

// The self-check keeps move-assignment onto itself from closing the handle it is about to keep.
AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

AppendFile::~AppendFile() {
  close();
}

}  // namespace nurv::platform
