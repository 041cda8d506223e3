/*
 * Checks a page build's file list against thirteen expected names, several with hash or axes parts
 * matched by regular expressions. expected_files builds the patterns. check_page_files matches
 * each path to the first pattern that fits and counts the hits per pattern. It then reports
 * unmatched paths, and patterns with zero or several hits, in one message.
 */
#include "page_files.hpp"

#include <algorithm>
#include <regex>
#include <string_view>

namespace nurv::embed {
namespace {

struct Expected {
  std::string name;  // shown in messages
  std::regex pattern;
};

std::vector<Expected> expected_files() {
  std::vector<Expected> files;
  files.push_back({"index.html", std::regex(R"(index\.html)")});
  files.push_back({"assets/index-<hash>.js", std::regex(R"(assets/index-[A-Za-z0-9_-]+\.js)")});
  files.push_back({"assets/index-<hash>.css", std::regex(R"(assets/index-[A-Za-z0-9_-]+\.css)")});
  static constexpr std::string_view inter[] = {"latin", "latin-ext", "cyrillic",  "cyrillic-ext",
                                               "greek", "greek-ext", "vietnamese"};
  static constexpr std::string_view grotesk[] = {"latin", "latin-ext", "vietnamese"};
  auto add_font = [&files](std::string_view family, std::string_view subset) {
    std::string stem = "assets/" + std::string(family) + "-" + std::string(subset);
    // Because the axes part takes no hyphen, an inter-latin-ext file with an axes part cannot
    // match the inter-latin pattern.
    files.push_back({stem + "-<axes>-normal-<hash>.woff2",
                     std::regex(stem + R"(-[a-z]+-normal-[A-Za-z0-9_-]+\.woff2)")});
  };
  for (auto subset : inter) add_font("inter", subset);
  for (auto subset : grotesk) add_font("space-grotesk", subset);
  return files;
}

}  // namespace

std::expected<void, std::string> check_page_files(const std::vector<std::string>& paths) {
  // Static, so the regular expressions are built only on the first call.
  static const std::vector<Expected> expected = expected_files();
  std::vector<int> matches(expected.size(), 0);
  std::string problems;
  for (const auto& path : paths) {
    // The first matching pattern takes the path, so a path is never counted twice.
    auto it = std::find_if(expected.begin(), expected.end(),
                           [&](const Expected& e) { return std::regex_match(path, e.pattern); });
    if (it == expected.end()) {
      problems += "\n  unexpected file: " + path;
    } else {
      ++matches[static_cast<std::size_t>(it - expected.begin())];
    }
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (matches[i] == 0) problems += "\n  missing: " + expected[i].name;
    if (matches[i] > 1) problems += "\n  more than one file for: " + expected[i].name;
  }
  if (problems.empty()) return {};
  // Each problem follows the heading on its own indented line.
  return std::unexpected("the page build does not hold the expected thirteen files:" + problems);
}

}  // namespace nurv::embed
