/*
 * Fills buffers from getrandom, looping over short reads. An interrupted call is retried, and any
 * other failure or a zero return hands the whole buffer to the fallback.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/random.hpp"

namespace nurv::platform {

void fill_random(std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = ::getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      fill_random_fallback(buffer);
      return;
    }
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace nurv::platform
