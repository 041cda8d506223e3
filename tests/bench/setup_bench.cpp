// Throughput of the setup's file digest and installer download against the system's own tools,
// measured in the same run on the same data:
//   sha256_file         vs  openssl dgst -sha256 <file>  and  sha256sum <file>
//   download_installer  vs  curl -o <file> <url>   (both from the same loopback server)
// The sides take turns going first from round to round, so neither always runs on a cache or CPU
// state the other left behind. Each side is reported as the median and the range of its rounds;
// the ratio compares the medians (ours / the tool's speed; 1.0 = as fast).

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bootstrap/setup_sequence.hpp"
#include "bootstrap/sha256_file.hpp"
#include "test_runtime.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kUsage =
    "usage: setup_bench [--size-mib N] [--rounds R] [--dir DIR] [--help]\n"
    "  --size-mib N  size of the test file in MiB (default 1024)\n"
    "  --rounds R    rounds of each comparison; median and range are reported (default 5)\n"
    "  --dir DIR     folder for the test files (default: the temporary folder)\n"
    "  --help        print this and exit\n";

struct Options {
  std::uint64_t size_mib = 1024;
  int rounds = 5;
  fs::path dir = fs::temp_directory_path();
};

template <typename Number>
std::expected<Number, std::string> positive(std::string_view flag, std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 1) {
    return std::unexpected(
        fmt::format("{} needs a whole number of at least 1, not '{}'", flag, text));
  }
  return value;
}

// The options, or none for --help, or the reason the command line is wrong.
std::expected<std::optional<Options>, std::string> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--help" || flag == "-h") return std::nullopt;
    if (flag != "--size-mib" && flag != "--rounds" && flag != "--dir") {
      return std::unexpected(fmt::format("unknown option '{}'", flag));
    }
    if (i + 1 == argc) return std::unexpected(fmt::format("{} needs a value", flag));
    const std::string_view value = argv[++i];
    if (flag == "--dir") {
      options.dir = value;
    } else if (flag == "--size-mib") {
      auto size = positive<std::uint64_t>(flag, value);
      if (!size) return std::unexpected(size.error());
      options.size_mib = *size;
    } else {
      auto rounds = positive<int>(flag, value);
      if (!rounds) return std::unexpected(rounds.error());
      options.rounds = *rounds;
    }
  }
  return options;
}

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// Runs a shell command and gives its standard output, or none when it fails.
std::optional<std::string> run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  if (::pclose(pipe) != 0) return std::nullopt;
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

using Step = std::function<std::optional<std::string>()>;  // answers why it failed, if it did

// One contender: its name, one timed pass, and an untimed check and clean-up after each pass.
struct Side {
  std::string name;
  Step pass;
  Step after = [] { return std::nullopt; };
  std::vector<double> seconds = {};
};

// Runs every side once per round; round r starts with side r mod n, so the order rotates.
std::expected<void, std::string> measure(std::vector<Side>& sides, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < sides.size(); ++k) {
      Side& side = sides[(static_cast<std::size_t>(round) + k) % sides.size()];
      const auto start = Clock::now();
      auto failure = side.pass();
      side.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      if (!failure) failure = side.after();
      if (failure) return std::unexpected(fmt::format("{}: {}", side.name, *failure));
    }
  }
  return {};
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Speeds in MiB/s: the median and the range of the rounds; the first side is ours, and every
// other line ends with our median speed over that side's.
void report(std::string_view what, std::uint64_t bytes, const std::vector<Side>& sides) {
  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  const double ours = mib / median(sides.front().seconds);
  fmt::print("{}\n", what);
  for (const Side& side : sides) {
    const auto [fastest, slowest] = std::ranges::minmax(side.seconds);
    const double speed = mib / median(side.seconds);
    const std::string range = fmt::format("{:.1f} - {:.1f}", mib / slowest, mib / fastest);
    const std::string ratio =
        &side == &sides.front() ? "" : fmt::format("ours/this {:.2f}", ours / speed);
    std::string line = fmt::format("  {:<22} {:8.1f}   {:<17} {}", side.name, speed, range, ratio);
    line.erase(line.find_last_not_of(' ') + 1);
    fmt::print("{}\n", line);
  }
}

// The work folder, removed however the run ends.
struct WorkFolder {
  fs::path path;
  ~WorkFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = parse_options(argc, argv);
  if (!parsed) {
    fmt::print(stderr, "setup_bench: {}\n{}", parsed.error(), kUsage);
    return 2;
  }
  if (!*parsed) {
    fmt::print("{}", kUsage);
    return 0;
  }
  const Options& options = **parsed;
  const std::uint64_t size = options.size_mib << 20;
  const WorkFolder work{options.dir / fmt::format("nurv-setup-bench-{}", ::getpid())};
  fs::create_directories(work.path);
  const fs::path source = work.path / "source.bin";
  write_test_file(source, size);
  fmt::print("file: {} MiB, {} rounds, the sides' order rotating from round to round\n",
             options.size_mib, options.rounds);
  fmt::print("MiB/s: the median and the range of the rounds; ours/this: median over median\n");

  // Digest. This first, untimed read warms the page cache for every side.
  const auto expected = run("sha256sum " + quoted(source));
  if (!expected || expected->size() < 64) {
    fmt::print(stderr, "sha256sum failed\n");
    return 1;
  }
  const std::string digest = expected->substr(0, 64);
  // A tool's pass fails unless its output starts with the right digest.
  const auto tool = [&](const std::string& command) {
    return [&, command]() -> std::optional<std::string> {
      const auto output = run(command + " " + quoted(source));
      if (!output) return "the command failed";
      if (output->substr(0, 64) != digest) return "wrong digest " + output->substr(0, 64);
      return std::nullopt;
    };
  };
  std::vector<Side> digests{
      {"sha256_file",
       [&]() -> std::optional<std::string> {
         const auto ours = nurv::sha256_file(source);
         if (!ours) return ours.error();
         if (*ours != digest) return "wrong digest " + *ours;
         return std::nullopt;
       }},
      {"openssl dgst -sha256", tool("openssl dgst -sha256 -r")},
      {"sha256sum", tool("sha256sum")},
  };
  if (auto measured = measure(digests, options.rounds); !measured) {
    fmt::print(stderr, "{}\n", measured.error());
    return 1;
  }
  report("digest", size, digests);

  // Download from the same loopback server, each side into its own file, removed after each pass.
  nurv::test::TestRuntimeOptions server_options;
  server_options.download_file = source;
  nurv::test::TestRuntime server(server_options);
  const std::string url = server.url("/download/OllamaSetup.exe");
  nurv::SetupConfig config;
  config.installer_url = url;
  auto shared = std::make_shared<nurv::SetupShared>(config);
  // Checks a downloaded file's size, then removes it.
  const auto received = [size](const fs::path& file) -> std::optional<std::string> {
    std::error_code error;
    const auto got = fs::file_size(file, error);
    fs::remove(file, error);
    if (got != size) return fmt::format("{} bytes instead of {}", got, size);
    return std::nullopt;
  };
  const fs::path by_us = work.path / "ours.bin", by_curl = work.path / "curl.bin";
  std::vector<Side> downloads{
      {"download_installer",
       [&]() -> std::optional<std::string> {
         if (auto done = nurv::download_installer(*shared, by_us); !done) return done.error();
         return std::nullopt;
       },
       [&] { return received(by_us); }},
      {"curl -o",
       [&]() -> std::optional<std::string> {
         if (!run(fmt::format("curl -s -o {} {}", quoted(by_curl), url))) return "curl failed";
         return std::nullopt;
       },
       [&] { return received(by_curl); }},
  };
  if (auto measured = measure(downloads, options.rounds); !measured) {
    fmt::print(stderr, "{}\n", measured.error());
    return 1;
  }
  report("download", size, downloads);
  return 0;
}
