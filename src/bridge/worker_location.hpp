#pragma once
// Where the worker executable is: TARNEK_SIDECAR_BIN when it holds a usable value, else the first
// of the packaged names that exists next to the running program.

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "bridge/core_error.hpp"
#include "platform/system_error.hpp"

namespace nurv::bridge {

inline constexpr const char* kSidecarBinVariable = "TARNEK_SIDECAR_BIN";
inline constexpr std::array<std::string_view, 3> kPackagedWorkerNames{
    "tarnek-worker", "tarnek-worker-x86_64-pc-windows-msvc.exe", "tarnek-worker.exe"};

// The rule itself, given the variable's value (none when unset) and the running executable's
// path. A missing executable is SIDECAR_NOT_FOUND.
std::expected<std::filesystem::path, CoreError> locate_worker_from(
    const std::optional<std::string>& sidecar_bin,
    const std::expected<std::filesystem::path, platform::SystemError>& current_exe);

// The same, for this process.
std::expected<std::filesystem::path, CoreError> locate_worker();

}  // namespace nurv::bridge
