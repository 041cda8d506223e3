/*
 * Orderings for environment variable names. The Windows order compares bytes with ASCII letters
 * upper-cased, so "Path" and "PATH" are one name, and the Linux order compares bytes exactly.
 * same_env_name counts two names as equal when neither order puts one first.
 */
#include "platform/env_names.hpp"

#include <algorithm>

namespace nurv::platform {
namespace {

unsigned char ascii_upper(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Only 'a' to 'z' are folded, so other bytes compare as they are, including bytes above 127.
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - ('a' - 'A')) : byte;
}

}  // namespace

bool windows_env_name_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](char left, char right) { return ascii_upper(left) < ascii_upper(right); });
}

bool linux_env_name_less(std::string_view a, std::string_view b) {
  return a < b;
}

bool same_env_name(EnvNameOrder order, std::string_view a, std::string_view b) {
  return !order(a, b) && !order(b, a);
}

}  // namespace nurv::platform
