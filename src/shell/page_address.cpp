/*
 * Judges addresses by a plain prefix test against the page root, and turns a page request into a
 * percent-decoded file path that is rooted at "/".
 */
#include "shell/page_address.hpp"

namespace nurv::shell {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_page_address(std::string_view uri, std::string_view page_root) {
  return uri.starts_with(page_root);
}

std::optional<std::string> page_file_path(std::string_view uri, std::string_view page_root,
                                          std::string_view entry_page) {
  if (!is_page_address(uri, page_root)) return std::nullopt;
  std::string_view rest = uri.substr(page_root.size());
  // Query and fragment are cut before decoding, so an escaped "%3F" stays part of the path as a
  // literal '?'.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path = "/";
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // An escape needs two more characters: in "a%4" the '%' is at 1 and the size is 3, so 1 + 2 >=
    // 3 rejects it.
    if (i + 2 >= rest.size()) return std::nullopt;
    const int high = hex_digit(rest[i + 1]);
    const int low = hex_digit(rest[i + 2]);
    // "%00" is refused as well, so the decoded path never holds a NUL byte.
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // An empty rest, as for the root address alone or one with only a query, asks for the entry
  // page.
  if (path == "/") path += entry_page;
  return path;
}

bool navigation_allowed(std::string_view uri, std::string_view page_root) {
  // A blob: address names the origin that made it: "blob:https://nurv.localhost/<uuid>".
  constexpr std::string_view kBlob = "blob:";
  if (uri.starts_with(kBlob)) uri.remove_prefix(kBlob.size());
  return is_page_address(uri, page_root);
}

}  // namespace nurv::shell
