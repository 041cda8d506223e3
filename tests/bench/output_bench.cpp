// Cost of reading a worker's output and of serving a log's tail on hostile sizes:
//   read_lines     one line of N MiB without a line feed, then a port line, through a pipe
//   read_log_tail  the last 1 MiB of a sparse log of G GiB
// Prints the best of a few rounds for each. Both should stay flat per byte (the line) and flat
// with the file size (the tail).
//
// Usage: output_bench [--line-mib N] [--log-gib G] [--rounds R]     (defaults: 128, 2, 3)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "paths/layout.hpp"
#include "paths/log_tail.hpp"
#include "supervisor/launch_log.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds read_lines takes for one line of `size` bytes, written into a pipe in 1 MiB writes.
double time_long_line(std::uint64_t size) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
  nurv::platform::PipeEnd reader(fds[0]);
  std::thread writer([&] {
    nurv::platform::PipeEnd end(fds[1]);
    const std::string block(1 << 20, 'x');
    for (std::uint64_t sent = 0; sent < size; sent += block.size()) {
      (void)end.write_all(
          std::string_view(block).substr(0, std::min<std::uint64_t>(block.size(), size - sent)));
    }
    (void)end.write_all("\nTARNEK_STATUS_PORT=80\n");
  });
  std::uint64_t seen = 0;
  const auto start = Clock::now();
  nurv::read_lines(reader, [&](const nurv::OutputLine& line) { seen += line.text.size(); });
  const double took = seconds_since(start);
  writer.join();
  if (seen < size) std::exit(1);
  return took;
}

double time_log_tail(const fs::path& data_dir, const fs::path& log) {
  const auto start = Clock::now();
  auto tail = nurv::paths::read_log_tail(data_dir, log.string(), nurv::paths::kLogTailLimit);
  const double took = seconds_since(start);
  if (!tail || tail->size() != nurv::paths::kLogTailLimit) std::exit(1);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t line_mib = 128, log_gib = 2;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const auto value = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--line-mib") line_mib = value;
    if (flag == "--log-gib") log_gib = value;
    if (flag == "--rounds") rounds = static_cast<int>(std::max<std::uint64_t>(value, 1));
  }

  double line_best = 1e9;
  for (int r = 0; r < rounds; ++r) line_best = std::min(line_best, time_long_line(line_mib << 20));
  fmt::print("read_lines     {:>6} MiB line   {:8.3f} s  {:8.1f} MiB/s\n", line_mib, line_best,
             static_cast<double>(line_mib) / line_best);

  const fs::path dir = fs::temp_directory_path() / fmt::format("output-bench-{}", ::getpid());
  if (!nurv::paths::ensure_layout(dir)) return 1;
  const fs::path log = nurv::paths::logs_dir(dir) / "big.log";
  std::ofstream(log, std::ios::binary) << "start\n";
  fs::resize_file(log, log_gib << 30);
  double tail_best = 1e9;
  for (int r = 0; r < rounds; ++r) tail_best = std::min(tail_best, time_log_tail(dir, log));
  fmt::print("read_log_tail  {:>6} GiB log    {:8.3f} s\n", log_gib, tail_best);
  fs::remove_all(dir);
  return 0;
}
