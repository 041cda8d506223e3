#pragma once
// The files the page build must produce, and the check that a build output holds exactly them.

#include <expected>
#include <string>
#include <vector>

namespace nurv::embed {

// Checks a list of paths relative to the page root ("index.html", "assets/index-1a2b.js", ...)
// against the expected page: the entry page, one script and one stylesheet named index-<hash>,
// and the ten font files (seven subsets of Inter, three of Space Grotesk). Returns a message
// that names every missing, duplicated or unexpected file when the list differs.
std::expected<void, std::string> check_page_files(const std::vector<std::string>& paths);

}  // namespace nurv::embed
