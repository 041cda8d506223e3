#pragma once
// A private X display for one test (Linux): Xvfb on a display number that it picks itself,
// ended with the test. Nothing touches its keyboard or mouse, so its idle time runs from its
// start. An X server resets itself, idle time included, when its last client leaves; this one
// does not (-noreset), so the idle time also runs on across clients that come and go, as each
// idle query does.

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <system_error>

#include "platform/process.hpp"

namespace nurv::testing {

class PrivateDisplay {
 public:
  static constexpr const char* kServer = "/usr/bin/Xvfb";
  static bool available() { return std::filesystem::exists(kServer); }

  // Starts the server and waits (at most 30 s) until it accepts clients; an empty name() when
  // it did not.
  PrivateDisplay() {
    platform::ProcessSpec spec;
    spec.program = kServer;
    // The server writes its display number once it accepts clients.
    spec.args = {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "64x64x24"};
    spec.stdout_mode = platform::Stdio::Pipe;
    spec.stderr_mode = platform::Stdio::Null;
    started_ = std::chrono::steady_clock::now();
    auto server = platform::spawn_process(spec);
    if (!server) return;
    server_ = std::move(*server);
    auto out = server_->take_stdout();
    if (!out) return;
    auto number = std::async(std::launch::async, [&out] {
      std::string text;
      char chunk[16];
      while (text.find('\n') == std::string::npos) {
        auto got = out->read(chunk);
        if (!got || *got == 0) return std::string();
        text.append(chunk, *got);
      }
      return text.substr(0, text.find('\n'));
    });
    if (number.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      (void)server_->kill();  // the read then ends
    }
    number_ = number.get();
    ready_ = std::chrono::steady_clock::now();
  }

  ~PrivateDisplay() {
    if (!server_) return;
    (void)server_->kill();
    (void)server_->wait();
    if (number_.empty()) return;
    // A killed server leaves its lock and socket behind.
    std::error_code ignored;
    std::filesystem::remove("/tmp/.X" + number_ + "-lock", ignored);
    std::filesystem::remove("/tmp/.X11-unix/X" + number_, ignored);
  }

  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // ":N", or empty when the server did not start.
  std::string name() const { return number_.empty() ? std::string() : ":" + number_; }
  // Taken just before the server was started: the display is no older than this.
  std::chrono::steady_clock::time_point started() const { return started_; }
  // Taken once the server accepted clients, so after its idle time began: the display has been
  // idle at least since this.
  std::chrono::steady_clock::time_point ready() const { return ready_; }

 private:
  std::optional<platform::Process> server_;
  std::string number_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point ready_;
};

}  // namespace nurv::testing
