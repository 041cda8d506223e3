/*
 * Fixed failure texts of setup. The two that name the executable are chosen at compile time by
 * whether the build targets Windows.
 */
#pragma once
// Failure texts that name the runtime's executable or the operating system.

#include <string_view>

namespace nurv::setup_texts {

#ifdef _WIN32
// The two platforms differ in the executable's name and in the restart advice; the last two texts
// are the same everywhere.
inline constexpr std::string_view executable_missing_after_install =
    "Ollama was installed, but ollama.exe could not be found. Restart Windows and try Check "
    "again.";
inline constexpr std::string_view executable_not_found =
    "ollama.exe was not found after installation.";
#else
inline constexpr std::string_view executable_missing_after_install =
    "Ollama was installed, but ollama could not be found. Restart your computer and try Check "
    "again.";
inline constexpr std::string_view executable_not_found = "ollama was not found after installation.";
#endif

inline constexpr std::string_view no_automatic_install =
    "Automatic installation is available on Windows. Install Ollama yourself, then use Check "
    "again.";

inline constexpr std::string_view canceled = "Setup was canceled.";

}  // namespace nurv::setup_texts
