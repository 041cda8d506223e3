// Throughput of the setup's file digest and installer download against the system's own tools,
// measured in the same run on the same data:
//   sha256_file         vs  sha256sum <file>
//   download_installer  vs  curl -o <file> <url>   (both from the same loopback server)
// Prints the best of a few rounds for each and the ratio (ours / reference; 1.0 = as fast).
//
// Usage: setup_bench [--size-mib N] [--rounds R] [--dir DIR]     (defaults: 1024, 3, temp)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bootstrap/setup_sequence.hpp"
#include "bootstrap/sha256_file.hpp"
#include "test_runtime.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// Runs a shell command and gives its standard output.
std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    if (::pclose(pipe) != 0) output.clear();
  }
  return output;
}

void write_test_file(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(20261213);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  for (std::uint64_t written = 0; written < size; written += block.size() * 8) {
    for (auto& word : block) word = random();
    const auto count = std::min<std::uint64_t>(block.size() * 8, size - written);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(count));
  }
}

void report(const char* what, std::uint64_t bytes, double ours, double reference,
            const char* reference_name) {
  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  fmt::print("{:<20} ours {:8.1f} MiB/s   {:<10} {:8.1f} MiB/s   ratio {:.2f}\n", what, mib / ours,
             reference_name, mib / reference, reference / ours);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size_mib = 1024;
  int rounds = 3;
  fs::path dir = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--size-mib") size_mib = std::stoull(argv[i + 1]);
    if (flag == "--rounds") rounds = std::stoi(argv[i + 1]);
    if (flag == "--dir") dir = argv[i + 1];
  }
  const std::uint64_t size = size_mib << 20;
  const fs::path work = dir / fmt::format("nurv-setup-bench-{}", ::getpid());
  fs::create_directories(work);
  const fs::path source = work / "source.bin";
  write_test_file(source, size);
  fmt::print("file: {} MiB, best of {} rounds\n", size_mib, rounds);

  // Digest. The first read warms the page cache for both.
  const std::string reference_digest = run("sha256sum " + quoted(source)).substr(0, 64);
  double best_ours = 1e9, best_reference = 1e9;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    run("sha256sum " + quoted(source));
    best_reference = std::min(best_reference, seconds_since(start));
    start = Clock::now();
    const auto digest = nurv::sha256_file(source);
    best_ours = std::min(best_ours, seconds_since(start));
    if (!digest || *digest != reference_digest) {
      fmt::print(stderr, "digest mismatch: {} vs {}\n", digest.value_or(digest.error()),
                 reference_digest);
      return 1;
    }
  }
  report("sha256_file", size, best_ours, best_reference, "sha256sum");

  // Download from the same loopback server.
  nurv::test::TestRuntimeOptions options;
  options.download_file = source;
  nurv::test::TestRuntime server(options);
  const std::string url = server.url("/download/OllamaSetup.exe");
  nurv::SetupConfig config;
  config.installer_url = url;
  auto shared = std::make_shared<nurv::SetupShared>(config);
  const fs::path by_curl = work / "curl.bin", by_us = work / "ours.bin";
  best_ours = best_reference = 1e9;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    run(fmt::format("curl -s -o {} {}", quoted(by_curl), url));
    best_reference = std::min(best_reference, seconds_since(start));
    start = Clock::now();
    const auto downloaded = nurv::download_installer(*shared, by_us);
    best_ours = std::min(best_ours, seconds_since(start));
    if (!downloaded || fs::file_size(by_us) != size || fs::file_size(by_curl) != size) {
      fmt::print(stderr, "download failed: {}\n", downloaded ? "wrong size" : downloaded.error());
      return 1;
    }
    fs::remove(by_curl);
    fs::remove(by_us);
  }
  report("download_installer", size, best_ours, best_reference, "curl -o");
  fs::remove_all(work);
  return 0;
}
