/*
 * Finds the worker executable. A trimmed, non-empty, valid UTF-8 TARNEK_SIDECAR_BIN value wins
 * outright, with no check that the file exists. Otherwise the packaged names are tried in order in
 * the running executable's folder. locate_worker reads the real environment variable and
 * executable path, and hands both to locate_worker_from.
 */
#include "bridge/worker_location.hpp"

#include <fmt/format.h>

#include "paths/display.hpp"
#include "platform/current_exe.hpp"
#include "platform/environment.hpp"
#include "unicode/unicode.hpp"

namespace nurv::bridge {

std::expected<std::filesystem::path, CoreError> locate_worker_from(
    const std::optional<std::string>& sidecar_bin,
    const std::expected<std::filesystem::path, platform::SystemError>& current_exe) {
  // An invalid UTF-8 or blank value is ignored, so the search falls through to the packaged names
  // rather than failing.
  if (sidecar_bin && unicode::is_valid_utf8(*sidecar_bin)) {
    std::string_view trimmed = unicode::trim_white_space(*sidecar_bin);
    if (!trimmed.empty()) return paths::path_from_utf8(trimmed);
  }
  if (!current_exe) {
    return std::unexpected(make_core_error(
        "SIDECAR_NOT_FOUND", fmt::format("cannot locate app exe: {}", current_exe.error().text)));
  }
  std::filesystem::path folder = current_exe->parent_path();
  if (folder.empty()) {
    return std::unexpected(make_core_error("SIDECAR_NOT_FOUND", "app exe has no directory"));
  }
  // The first candidate that is a regular file wins. A filesystem error on a candidate only counts
  // it as absent, because is_regular_file with an error_code returns false.
  for (std::string_view name : kPackagedWorkerNames) {
    std::filesystem::path candidate = folder / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::unexpected(make_core_error(
      "SIDECAR_NOT_FOUND",
      fmt::format("bundled sidecar missing next to {}", paths::display_path(folder))));
}

namespace {

// The variable's value as text; a value that is not valid Unicode counts as unusable (none).
std::optional<std::string> env_text(const char* name) {
  std::optional<std::filesystem::path> value = platform::env_path(name);
  if (!value) return std::nullopt;
#ifdef _WIN32
  std::string text = paths::display_path(*value);
  // On Windows the display text holds the UTF-8 replacement character wherever the value was not
  // valid Unicode, so finding it marks the value unusable.
  if (text.find("\xEF\xBF\xBD") != std::string::npos) return std::nullopt;
  return text;
#else
  // Elsewhere the native bytes are used as they are, but only when they form valid UTF-8.
  if (!unicode::is_valid_utf8(value->native())) return std::nullopt;
  return value->native();
#endif
}

}  // namespace

std::expected<std::filesystem::path, CoreError> locate_worker() {
  return locate_worker_from(env_text(kSidecarBinVariable), platform::current_exe_path());
}

}  // namespace nurv::bridge
