/*
 * TcpStream's shared, platform-neutral members. A move hands over the native handle and leaves -1
 * in the source, so that the source's destructor and close() skip it.
 */
#include <utility>

#include "platform/socket.hpp"

namespace nurv::platform {

TcpStream::TcpStream(TcpStream&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  // Self-move is skipped, because close() would otherwise shut the very handle that is about to be
  // taken over.
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

TcpStream::~TcpStream() {
  close();
}

bool TcpStream::is_open() const {
  return native_ != -1;
}

}  // namespace nurv::platform
