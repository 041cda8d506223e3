#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "platform/random.hpp"

namespace nurv::platform {

void fill_random(std::span<std::uint8_t> buffer) {
  // The system call takes a 32-bit length; larger buffers are served in pieces.
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const auto piece = static_cast<ULONG>(std::min<std::size_t>(buffer.size() - filled, ULONG_MAX));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, buffer.data() + filled, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) {
      fill_random_fallback(buffer);
      return;
    }
    filled += piece;
  }
}

}  // namespace nurv::platform
