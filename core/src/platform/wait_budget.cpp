/*
 * Divides the time left evenly, counting a waits value below 1 as 1. For example, 10 ms over 3
 * waits gives 3 ms each, while 2 ms over 3 gives none.
 */
#include "platform/wait_budget.hpp"

#include <algorithm>

namespace nurv::platform {

std::optional<std::chrono::milliseconds> wait_limit(std::chrono::milliseconds left, int waits) {
  const auto share = left / std::max(waits, 1);
  if (share.count() <= 0) return std::nullopt;
  return share;
}

}  // namespace nurv::platform
