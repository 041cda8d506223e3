#pragma once
// The window shell's built-in configuration. Every value is fixed at build time; nothing is read
// from disk or from the environment.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nurv::config {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

struct PackageInfo {
  std::string_view product_name;
  SemanticVersion version;
  std::string_view version_text;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct WindowConfig {
  std::string_view label;
  std::string_view title;
  double width = 0;  // logical pixels
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  std::optional<double> max_width;  // none: no maximum size
  std::optional<double> max_height;
  std::optional<double> x;  // none: the window system places the window
  std::optional<double> y;
  std::string_view entry_page;  // among the built-in page files
};

struct BuildConfig {
  std::string_view frontend_dist;  // relative to the folder of this configuration
  std::string_view dev_url;        // development builds only
};

struct BundleConfig {
  std::array<std::string_view, 5> icons;
  std::array<std::string_view, 1> external_bin;
};

struct SecurityConfig {
  std::optional<std::string_view> csp;  // none: the page is served without a policy
};

struct ShellConfig {
  PackageInfo package;
  std::string_view identifier;
  std::array<WindowConfig, 1> windows;
  BuildConfig build;
  BundleConfig bundle;
  SecurityConfig security;
};

inline constexpr ShellConfig kShellConfig{
    .package =
        {
            .product_name = "NURV Worker",
            .version = {.major = 0, .minor = 1, .patch = 0},
            .version_text = "0.1.0",
            .authors = "NURV",
            .description = "NURV Worker desktop shell",
            .package_name = "tarnek-worker-ui",
        },
    .identifier = "network.nurv.worker",
    .windows = {{{
        .label = "main",
        .title = "NURV Worker",
        .width = 960,
        .height = 680,
        .min_width = 720,
        .min_height = 480,
        .max_width = std::nullopt,
        .max_height = std::nullopt,
        .x = std::nullopt,
        .y = std::nullopt,
        .entry_page = "index.html",
    }}},
    .build =
        {
            .frontend_dist = "../dist",
            .dev_url = "http://127.0.0.1:5173",
        },
    .bundle =
        {
            .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.icns", "icons/icon.ico"},
            .external_bin = {"binaries/tarnek-worker"},
        },
    .security = {.csp = std::nullopt},
};

// The one window, found by its label.
inline constexpr const WindowConfig& kMainWindow = kShellConfig.windows[0];

}  // namespace nurv::config
