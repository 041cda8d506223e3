#pragma once
// The page's addresses as a backend sees them: which requests ask for a page file, which
// navigations stay in the window, and which documents are our own pages. `page_root` is the
// backend's origin for the page with a trailing slash, e.g. "https://nurv.localhost/".

#include <optional>
#include <string>
#include <string_view>

namespace nurv::shell {

// Whether the document at `uri` is one of our own pages.
bool is_page_address(std::string_view uri, std::string_view page_root);

// The path from the page root ("/index.html") of the file that a request for `uri` asks for:
// percent-decoded, without query or fragment; the root itself asks for `entry_page`. Nothing for
// an address outside the page root or with a malformed escape.
std::optional<std::string> page_file_path(std::string_view uri, std::string_view page_root,
                                          std::string_view entry_page);

// Whether the window or a frame in it may navigate to `uri`: our own pages, and the blob:
// addresses that our pages made (the diagnostics download). Nothing else, not even about:blank or
// data:, whose documents would share the window with our page's entry point.
bool navigation_allowed(std::string_view uri, std::string_view page_root);

}  // namespace nurv::shell
