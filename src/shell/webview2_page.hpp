#pragma once
// The page as the Windows window shows it through WebView2: its origin, and the script that gives
// its documents `window.__NURV__.invoke`. Plain text, so the browser tests can run the very
// script that the Windows program installs.

#include <string>
#include <string_view>

namespace nurv::shell {

// The page's files are served on this origin (a page root as page_address.hpp takes it).
inline constexpr std::string_view kWebView2PageRoot = "https://nurv.localhost/";

// The script added to every document: in our own top-level documents, an invoke entry point over
// chrome.webview's web messages. A call posts {"id", "doc", "cmd", "args"}, where `doc` is a
// random token of the document; it is settled by the web message {"id", "doc", "ok", "value"}
// whose `id` and `doc` are its own. Answers for another document are ignored.
std::string webview2_invoke_script();

}  // namespace nurv::shell
