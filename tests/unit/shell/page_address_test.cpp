// The page's address rules that every window-shell backend applies.

#include "shell/page_address.hpp"

#include <gtest/gtest.h>

namespace nurv::shell {
namespace {

// The root is a full address ending in a separator. Its host must match whole, not as a prefix.
constexpr char kRoot[] = "https://nurv.localhost/";

// page_file_path turns an address under the root into a decoded file path. The bare root means
// index.html, and any query or fragment is dropped. A malformed escape, an escaped NUL, a missing
// trailing separator, another scheme or another host all give none.
TEST(PageAddress, RequestsForPageFilesByPath) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"https://nurv.localhost/", "/index.html"},
      {"https://nurv.localhost/index.html", "/index.html"},
      {"https://nurv.localhost/assets/index-1a2b.js", "/assets/index-1a2b.js"},
      {"https://nurv.localhost/?x=1", "/index.html"},
      {"https://nurv.localhost/index.html?x=1#top", "/index.html"},
      {"https://nurv.localhost/a%20b.css", "/a b.css"},
      {"https://nurv.localhost/%2e%2E/x", "/../x"},  // looked up as it is: no such asset
      {"https://nurv.localhost/bad%2", std::nullopt},
      {"https://nurv.localhost/bad%zz", std::nullopt},
      {"https://nurv.localhost/nul%00", std::nullopt},
      {"https://nurv.localhost", std::nullopt},
      {"https://nurv.localhost.example/", std::nullopt},
      {"http://nurv.localhost/index.html", std::nullopt},
      {"https://example.com/index.html", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_file_path(c.uri, kRoot, "index.html"), c.path) << c.uri;
  }
}

// Allowed addresses are those under the root, plus blob: addresses whose inner address is under
// it. Nested blob:, blob:null and other origins are refused.
TEST(PageAddress, NavigationStaysOnOurPages) {
  for (const char* uri : {"https://nurv.localhost/index.html", "https://nurv.localhost/",
                          "blob:https://nurv.localhost/5f1c"}) {
    EXPECT_TRUE(navigation_allowed(uri, kRoot)) << uri;
  }
  // The same rule holds for a root with a custom scheme.
  EXPECT_TRUE(navigation_allowed("blob:nurv://localhost/5f1c", "nurv://localhost/"));
  for (const char* uri :
       {"https://example.com/", "https://nurv.localhost.example/", "http://nurv.localhost/",
        "about:srcdoc", "file:///C:/x.html", "javascript:alert(1)", "",
        // Documents of no origin of ours, which would share the window with the entry point.
        "about:blank", "data:text/plain,hi", "data:text/html,<script>x()</script>",
        "blob:https://example.com/5f1c", "blob:null/5f1c", "blob:https://nurv.localhost.example/1",
        "blob:blob:https://nurv.localhost/5f1c"}) {
    EXPECT_FALSE(navigation_allowed(uri, kRoot)) << uri;
  }
}

// The root must match up to its separator, so a longer host does not count.
TEST(PageAddress, OurPagesAreThoseUnderTheRoot) {
  EXPECT_TRUE(is_page_address("nurv://localhost/index.html", "nurv://localhost/"));
  EXPECT_FALSE(is_page_address("nurv://localhostx/index.html", "nurv://localhost/"));
  EXPECT_FALSE(is_page_address("https://evil.example/", kRoot));
}

}  // namespace
}  // namespace nurv::shell
