/*
 * Move and destruction of ByteFile; errors from closing are dropped here, so a caller that needs
 * them calls close() first.
 */
#include <utility>

#include "platform/byte_file.hpp"

namespace nurv::platform {

ByteFile::ByteFile(ByteFile&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

ByteFile& ByteFile::operator=(ByteFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

ByteFile::~ByteFile() {
  (void)close();
}

}  // namespace nurv::platform
