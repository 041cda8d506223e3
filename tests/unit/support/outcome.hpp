#pragma once
// Reading the error of a result that may hold a value instead.

#include <expected>
#include <optional>

namespace nurv::testing {

// The error of a failed result, or nothing when the result holds a value: compared with the
// error a test expects, a success then fails the check instead of reading an error that is not
// there.
template <class T, class E>
std::optional<E> error_of(const std::expected<T, E>& result) {
  if (result.has_value()) return std::nullopt;
  return result.error();
}

}  // namespace nurv::testing
