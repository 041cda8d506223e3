#pragma once
// The supervisor's own view of its worker, as the page's coreStatus sees it.

#include <cstdint>
#include <optional>
#include <string>

namespace nurv {

struct ControlStatus {
  std::string id;
  std::string state;  // the lifecycle state text, "RUNNING" included
  std::uint32_t restarts = 0;
  std::uint32_t attempts = 0;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> last_error;
  std::optional<std::string> log_path;  // display form of the log file path

  bool operator==(const ControlStatus&) const = default;
};

// Compact JSON; every key is always written, absent values as null.
std::string to_json(const ControlStatus& status);

}  // namespace nurv
