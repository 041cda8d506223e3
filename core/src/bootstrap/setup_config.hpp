#pragma once
// The constants of model-runtime setup in one record. The product always uses the defaults;
// tests pass their own (own port, short waits, a loopback download, a test installer).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nurv {

#ifdef _WIN32
inline constexpr bool setup_on_windows = true;
#else
inline constexpr bool setup_on_windows = false;
#endif

// Reads one environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The expected installer digest this build was configured with (empty when none was set).
std::string built_in_installer_sha256();

struct SetupConfig {
  // The runtime's server: plain HTTP on the loopback interface.
  std::string runtime_host = "127.0.0.1";
  std::uint16_t runtime_port = 11434;

  std::string installer_version = "0.40.16";
  // None: the system's temporary folder joined with "tarnek-worker-setup".
  std::optional<std::filesystem::path> installer_folder;
  std::string installer_url =
      "https://github.com/ollama/ollama/releases/download/v0.40.16/OllamaSetup.exe";
  // 64 hexadecimal characters; an empty digest matches no file, so nothing is ever run.
  std::string expected_installer_sha256 = built_in_installer_sha256();
  std::uint64_t assumed_installer_size = 1'857'663'944;
  std::size_t download_piece_size = 65'536;
  std::vector<std::string> installer_switches = {"/VERYSILENT", "/NORESTART", "/SUPPRESSMSGBOXES"};
  // Whether a missing runtime is downloaded and installed (there is an installer for Windows
  // only).
  bool automatic_install = setup_on_windows;

  std::chrono::milliseconds executable_wait{180'000};
  std::chrono::milliseconds executable_poll{500};
  std::chrono::milliseconds server_wait{45'000};
  std::chrono::milliseconds server_poll{500};

  std::string model_name = "qrb5";
  std::string model_tag = "qrb5:latest";
  std::size_t pull_buffer_size = 8'192;
  // A longer progress line ends the pull (the runtime's lines are a few hundred bytes).
  std::size_t pull_line_limit = 65'536;

  std::string user_agent = "NURV-Worker/0.1.0";
  std::chrono::seconds server_check_limit{2};
  std::chrono::seconds model_check_limit{3};
  // A longer model list fails the model check unread (real lists take a few kilobytes).
  std::size_t tags_body_limit = 4 * 1024 * 1024;
  std::chrono::seconds transfer_limit{1'800};

  // Where the runtime's executable is looked for.
  EnvLookup env;

  SetupConfig();

  std::string runtime_address() const;  // "127.0.0.1:11434"
  std::string runtime_url(const std::string& path) const;
  std::string installer_file_name() const;  // "OllamaSetup-0.40.16.exe"
};

}  // namespace nurv
