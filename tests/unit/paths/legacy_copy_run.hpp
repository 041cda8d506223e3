#pragma once
// Starts of the program's data folder resolution in a process of their own (the legacy-copy
// fixture), which can end at a chosen point of the copy from the previous product's folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace nurv::paths::runs {

// The status of a legacy-copy run that ended at its point.
inline constexpr std::int32_t kCutOff = 3;

// A start of the program that resolves its data folder, ending at `point` (none: runs whole).
inline platform::Process start(const std::filesystem::path& fresh,
                               const std::filesystem::path& legacy, const std::string& point) {
  platform::ProcessSpec spec;
  spec.program = NURV_LEGACY_COPY;
  spec.args = {fresh.string(), legacy.string()};
  if (!point.empty()) spec.args.push_back(point);
  spec.stdin_mode = platform::Stdio::Null;
  spec.stdout_mode = platform::Stdio::Null;
  auto process = platform::spawn_process(spec);
  EXPECT_TRUE(process) << process.error().text;
  return process ? std::move(*process) : platform::Process{};
}

// The run's exit status, waited for up to `limit`; a run that goes on is killed and named.
inline std::optional<std::int32_t> exit_status(
    platform::Process& process, const std::string& step,
    std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto status = process.try_wait();
    if (!status) {
      ADD_FAILURE() << step << ": " << status.error().text;
      return std::nullopt;
    }
    if (*status) return (*status)->code;
    if (std::chrono::steady_clock::now() > deadline) {
      process.kill();
      (void)process.wait();
      ADD_FAILURE() << step << " did not end within " << limit.count() << " s";
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace nurv::paths::runs
