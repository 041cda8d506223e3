/*
 * run_setup drives the whole sequence on the setup thread. It detects; installs the runtime if
 * missing (reusing a cached installer whose digest matches or downloading one, verifying the
 * digest, running the installer, then waiting for the executable); starts the server and waits
 * until it answers; pulls the model if absent; and confirms the model before recording success.
 * Progress goes into the shared record through set_phase and update_status, and check_cancel runs
 * between steps and inside transfers. In transfers, receiver callbacks stop the exchange and leave
 * their failure text for the caller to return. The started server lives in the shared slot under
 * server_mutex, so shutdown can stop it. The first failure ends the run with its text.
 */
#include "bootstrap/setup_sequence.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bootstrap/detection.hpp"
#include "bootstrap/setup_http.hpp"
#include "bootstrap/setup_texts.hpp"
#include "bootstrap/sha256_file.hpp"
#include "paths/display.hpp"
#include "platform/byte_file.hpp"
#include "platform/process.hpp"

namespace nurv {

namespace {

using Clock = std::chrono::steady_clock;
using Result = std::expected<void, std::string>;

// Returns an unexpected value that converts into any expected whose error type is std::string.
std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

std::string display(const std::filesystem::path& path) {
  return paths::display_path(path);
}

std::expected<std::filesystem::path, std::string> installer_folder(const SetupConfig& config) {
  // A configured folder is used as given; otherwise the system temporary folder is used.
  if (config.installer_folder) return *config.installer_folder;
  std::error_code error;
  auto temp = std::filesystem::temp_directory_path(error);
  if (error) {
    return fail(fmt::format("Could not create {}: {}", "tarnek-worker-setup", error.message()));
  }
  return temp / "tarnek-worker-setup";
}

// A cached installer is reused only when its digest matches; otherwise it is deleted.
bool reuse_cached_installer(const SetupConfig& config, const std::filesystem::path& installer) {
  std::error_code error;
  // A missing path or a non-regular entry returns false, with the error absorbed.
  if (!std::filesystem::is_regular_file(installer, error)) return false;
  auto digest = sha256_file(installer);
  // A digest that cannot be read counts as a mismatch, so the file is removed.
  if (digest && digest_matches(*digest, config.expected_installer_sha256)) return true;
  std::filesystem::remove(installer, error);  // a failure to delete is ignored
  return false;
}

Result verify_and_install(SetupShared& shared, const std::filesystem::path& installer) {
  const SetupConfig& config = shared.config;
  // The cancel check comes before hashing, which reads the whole file.
  if (auto canceled = check_cancel(shared); !canceled) return canceled;
  set_phase(shared, SetupPhase::Verifying, "Verifying the Ollama installer checksum\u2026");
  // Both a reused installer and a fresh download pass through this check before run_installer.
  auto digest = sha256_file(installer);
  if (!digest) return fail(digest.error());
  if (!digest_matches(*digest, config.expected_installer_sha256)) {
    return fail(fmt::format("The Ollama installer checksum did not match. Expected {}, got {}.",
                            config.expected_installer_sha256, *digest));
  }
  if (auto canceled = check_cancel(shared); !canceled) return canceled;
  set_phase(shared, SetupPhase::Installing, "Installing Ollama\u2026");
  // A zero exit code is not treated as done: the executable is then polled for until it appears.
  if (auto installed = run_installer(config, installer); !installed) return installed;
  return wait_for_ollama(shared);
}

Result obtain_and_install(SetupShared& shared) {
  const SetupConfig& config = shared.config;
  // When automatic install is off (the default outside Windows), setup fails with fixed text
  // before any folder or file work.
  if (!config.automatic_install) return fail(std::string(setup_texts::no_automatic_install));
  auto folder = installer_folder(config);
  if (!folder) return fail(folder.error());
  std::error_code error;
  // create_directories reports no error for a folder that already exists.
  std::filesystem::create_directories(*folder, error);
  if (error) return fail(fmt::format("Could not create {}: {}", display(*folder), error.message()));
  // The versioned file name means a cached installer of another version is neither reused nor
  // deleted here.
  const auto installer = *folder / config.installer_file_name();
  if (!reuse_cached_installer(config, installer)) {
    if (auto downloaded = download_installer(shared, installer); !downloaded) return downloaded;
  }
  return verify_and_install(shared, installer);
}

// How the server in the slot ended, once it has; it then leaves the slot, as there is nothing
// left to stop. Nothing while it runs, or when the slot is empty (a shutdown took it).
std::optional<platform::ExitStatus> server_ended(SetupShared& shared) {
  auto guard = lock(shared.server_mutex);
  if (!shared.server_child) return std::nullopt;
  // try_wait yields an expected optional. A wait error or an empty optional (still running) both
  // give nothing, so a server whose status cannot be read counts as running.
  auto exit = shared.server_child->try_wait();
  if (!exit || !*exit) return std::nullopt;
  // The slot is emptied so shutdown does not try to stop a process that has already ended.
  shared.server_child.reset();
  return **exit;
}

// Ends an exchange as soon as a cancel is requested, whether or not bytes arrive.
std::function<bool()> cancel_requested(const SetupShared& shared) {
  // The lambda captures shared by reference; it is valid only while the exchange that calls it
  // runs inside this file's functions.
  return [&shared] { return shared.cancel_requested.load(); };
}

Result start_server(SetupShared& shared) {
  const SetupConfig& config = shared.config;
  // A server that already answers needs nothing started, and the slot is left untouched.
  if (ollama_server_running(config)) return {};
  set_phase(shared, SetupPhase::Starting, "Starting the local Ollama server\u2026");
  const auto executable = find_ollama(config);
  if (!executable) return fail(std::string(setup_texts::executable_not_found));
  platform::ProcessSpec spec;
  spec.program = *executable;
  spec.args = {"serve"};
  spec.stdin_mode = platform::Stdio::Null;
  spec.stdout_mode = platform::Stdio::Null;
  spec.stderr_mode = platform::Stdio::Null;
  {
    // Cancel check, start and storing under the slot's lock: shutdown raises the flag before
    // it takes the lock, so it either finds this server in the slot or keeps it from starting.
    // A server started outside the lock could outlive a program that quits meanwhile.
    auto guard = lock(shared.server_mutex);
    if (auto canceled = check_cancel(shared); !canceled) return canceled;
    // An earlier run's server that never came up is stopped first: only the slot's server is
    // stopped when the program quits, so one let go here would outlive it.
    if (auto earlier = std::exchange(shared.server_child, std::nullopt)) {
      (void)earlier->kill();
      (void)earlier->wait();
    }
    auto server = shared.spawn_server(spec);
    if (!server) return fail(fmt::format("Could not start Ollama: {}", server.error().text));
    shared.server_child = std::move(*server);
  }
  // The deadline starts after the spawn. With the defaults, that is 45 s with 500 ms sleeps, plus
  // up to 2 s per probe.
  const auto deadline = Clock::now() + config.server_wait;
  for (;;) {
    if (Clock::now() > deadline) {
      return fail(
          fmt::format("Ollama did not start listening on {}. Try again, or start Ollama manually.",
                      config.runtime_address()));
    }
    if (auto canceled = check_cancel(shared); !canceled) return canceled;
    // The probe comes before the exit check, so a server answering on the port counts as success
    // even if the spawned process has already ended.
    if (ollama_server_running(config)) return {};
    if (const auto exit = server_ended(shared)) {
      return fail(fmt::format(
          "Ollama ended (exit code {}) before it started listening on {}. Try again, or start "
          "Ollama manually.",
          exit->code, config.runtime_address()));
    }
    std::this_thread::sleep_for(config.server_poll);
  }
}

// A view with only blanks becomes empty; "  {…}\r" becomes "{…}".
std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

Result pull_model(SetupShared& shared) {
  const SetupConfig& config = shared.config;
  set_phase(shared, SetupPhase::Pulling, "Downloading the QRB5 model\u2026");
  auto client = http_client(config, config.transfer_limit);
  if (!client) return fail(client.error());

  nlohmann::ordered_json request_body = nlohmann::ordered_json::object();
  // The body dumps as {"name":…,"stream":true}; ordered_json keeps that key order.
  request_body["name"] = config.model_tag;
  request_body["stream"] = true;

  bool head_seen = false;
  std::optional<std::string> failure;
  std::string pending;  // the start of a line whose end has not arrived yet
  pending.reserve(config.pull_buffer_size);

  const auto stop_with = [&](std::string text) {
    failure = std::move(text);
    return platform::BodyFlow::Stop;
  };
  const auto too_long = [&] {
    return stop_with(fmt::format(
        "Could not read Ollama download progress: a progress line is longer than {} bytes",
        config.pull_line_limit));
  };
  // One line, then the check before the next one is read.
  const auto handle_line = [&](std::string_view line) -> std::optional<platform::BodyFlow> {
    // Enforcing the limit on the whole line, including an assembled pending line, ends the pull on
    // an endless line.
    if (line.size() > config.pull_line_limit) return too_long();
    if (auto applied = apply_pull_line(shared, line); !applied) return stop_with(applied.error());
    if (auto canceled = check_cancel(shared); !canceled) return stop_with(canceled.error());
    return std::nullopt;
  };

  platform::HttpReceiver receiver;
  receiver.on_head = [&](const platform::HttpHead& head) {
    // head_seen separates a failed request from a failed progress read in the texts after the
    // exchange.
    head_seen = true;
    if (!is_success_status(head.status)) {
      return stop_with(fmt::format("Ollama refused the model download with HTTP {}.",
                                   platform::http_status_text(head.status)));
    }
    if (auto canceled = check_cancel(shared); !canceled) return stop_with(canceled.error());
    return platform::BodyFlow::Continue;
  };
  receiver.on_body = [&](std::span<const char> piece) {
    // Every piece, so that a cancel is seen even while one line goes on and on.
    if (auto canceled = check_cancel(shared); !canceled) return stop_with(canceled.error());
    std::string_view data(piece.data(), piece.size());
    // With a piece {"a":1}\n{"b", the first line is handled and {"b is kept in pending. A next
    // piece :2}\n completes {"b":2}, which is then handled.
    for (;;) {
      const auto newline = data.find('\n');
      if (newline == std::string_view::npos) break;
      std::string_view line = data.substr(0, newline);
      std::optional<platform::BodyFlow> stop;
      if (!pending.empty()) {
        pending.append(line);
        stop = handle_line(pending);
        // pending is cleared even when handling stops, although the stop returns right after.
        pending.clear();
      } else {
        stop = handle_line(line);
      }
      if (stop) return *stop;
      data.remove_prefix(newline + 1);
    }
    // Checking before the append keeps pending within the line limit, so memory stays bounded when
    // no newline ever comes.
    if (pending.size() + data.size() > config.pull_line_limit) return too_long();
    pending.append(data);
    return platform::BodyFlow::Continue;
  };

  // should_stop lets the exchange end while it waits for bytes, not only when a piece arrives.
  receiver.should_stop = cancel_requested(shared);
  auto exchanged = client->exchange({.method = "POST",
                                     .url = config.runtime_url("/api/pull"),
                                     .content_type = "application/json",
                                     .body = request_body.dump()},
                                    receiver);
  if (!exchanged) {
    // A stop that the receiver gave no text for is the cancel's.
    if (exchanged.error().stopped) {
      return fail(failure.value_or(std::string(setup_texts::canceled)));
    }
    // With no head, the request itself failed, so the text says the model could not be requested.
    if (!head_seen) {
      return fail(fmt::format("Could not ask Ollama to download QRB5: {}", exchanged.error().text));
    }
    return fail(fmt::format("Could not read Ollama download progress: {}", exchanged.error().text));
  }
  // The last line may end without a line break.
  if (!pending.empty()) {
    if (auto applied = apply_pull_line(shared, pending); !applied) return applied;
  }
  return {};
}

void record_success(SetupShared& shared) {
  update_status(shared, [&](SetupStatus& status) {
    status.running = false;
    status.phase = SetupPhase::Ready;
    status.message = "Setup complete. Ollama and the QRB5 model are ready.";
    // The download numbers are cleared, so a finished setup shows no stale progress.
    status.downloaded_bytes.reset();
    status.total_bytes.reset();
    status.error.reset();
    status.ollama_installed = true;
    status.ollama_running = true;
    status.model_installed = true;
    status.ready = true;
    // If the executable is not found now, the path keeps the value that detection wrote.
    if (auto path = find_ollama(shared.config)) status.ollama_path = display(*path);
  });
}

}  // namespace

// Formats the installer's nonzero exit code into the failure text.
std::string installer_exit_failure(std::int32_t code) {
  return fmt::format("The Ollama installer exited with code {}.", code);
}

std::expected<void, std::string> download_installer(SetupShared& shared,
                                                    const std::filesystem::path& installer) {
  const SetupConfig& config = shared.config;
  set_phase(shared, SetupPhase::Downloading,
            "Downloading Ollama (about 1.8 GB). Keep this window open\u2026");
  auto client = http_client(config, config.transfer_limit);
  if (!client) return fail(client.error());

  std::optional<platform::ByteFile> file;
  std::optional<std::string> failure;
  std::uint64_t written = 0;
  const auto stop_with = [&](std::string text) {
    failure = std::move(text);
    return platform::BodyFlow::Stop;
  };

  platform::HttpReceiver receiver;
  receiver.on_head = [&](const platform::HttpHead& head) {
    if (!is_success_status(head.status)) {
      return stop_with(fmt::format("Could not download Ollama: the server returned HTTP {}.",
                                   platform::http_status_text(head.status)));
    }
    update_status(shared, [&](SetupStatus& status) {
      status.downloaded_bytes = 0;
      // Without a Content-Length, the configured assumed size (1,857,663,944 bytes) serves as the
      // total for progress.
      status.total_bytes = head.content_length.value_or(config.assumed_installer_size);
    });
    // Executable, so that the installer can be run where the OS asks for it (Linux).
    auto created = platform::ByteFile::create(installer, /*executable=*/true);
    if (!created) {
      return stop_with(
          fmt::format("Could not create {}: {}", display(installer), created.error().text));
    }
    file = std::move(*created);
    if (auto canceled = check_cancel(shared); !canceled) return stop_with(canceled.error());
    return platform::BodyFlow::Continue;
  };
  receiver.on_body = [&](std::span<const char> piece) {
    if (auto wrote = file->write_all(piece); !wrote) {
      return stop_with(fmt::format("Could not write the Ollama installer: {}", wrote.error().text));
    }
    // written is a running byte count. The record is updated on every piece, which is the
    // configured piece size of 65,536 bytes by default.
    written += piece.size();
    update_status(shared, [&](SetupStatus& status) { status.downloaded_bytes = written; });
    if (auto canceled = check_cancel(shared); !canceled) return stop_with(canceled.error());
    return platform::BodyFlow::Continue;
  };

  receiver.should_stop = cancel_requested(shared);
  auto exchanged = client->exchange(platform::http_get(config.installer_url), receiver);
  // The file is closed however the download ended; what was written stays on disk.
  std::optional<platform::SystemError> close_error;
  // file is empty when the head was refused or the file could not be created, so there is nothing
  // to close.
  if (file) {
    if (auto closed = file->close(); !closed) close_error = closed.error();
  }
  // A transfer error takes precedence over a close error in the returned text.
  if (!exchanged) {
    // A stop that the receiver gave no text for is the cancel's.
    if (exchanged.error().stopped) {
      return fail(failure.value_or(std::string(setup_texts::canceled)));
    }
    return fail(fmt::format("Could not download Ollama: {}", exchanged.error().text));
  }
  // A close failure after a complete transfer fails the download. The file stays on disk, and on
  // the next run reuse_cached_installer deletes it unless its digest matches.
  if (close_error) {
    return fail(fmt::format("Could not write the Ollama installer: {}", close_error->text));
  }
  return {};
}

std::expected<void, std::string> run_installer(const SetupConfig& config,
                                               const std::filesystem::path& installer) {
  platform::ProcessSpec spec;
  spec.program = installer;
  spec.args = config.installer_switches;
  auto process = platform::spawn_process(spec);
  if (!process) {
    return fail(fmt::format("Could not run the Ollama installer: {}", process.error().text));
  }
  // This blocks until the installer ends; a cancel is seen only at the next check afterwards.
  auto exit = process->wait();
  if (!exit) return fail(fmt::format("Could not run the Ollama installer: {}", exit.error().text));
  if (exit->code != 0) return fail(installer_exit_failure(exit->code));
  return {};
}

std::expected<void, std::string> wait_for_ollama(SetupShared& shared) {
  const SetupConfig& config = shared.config;
  // With the defaults, the executable is polled for up to 180 s, every 500 ms.
  const auto deadline = Clock::now() + config.executable_wait;
  for (;;) {
    if (Clock::now() > deadline) {
      return fail(std::string(setup_texts::executable_missing_after_install));
    }
    if (auto canceled = check_cancel(shared); !canceled) return canceled;
    // Each poll rebuilds the candidate list from the environment, as find_ollama does in
    // detection.
    if (find_ollama(config)) return {};
    std::this_thread::sleep_for(config.executable_poll);
  }
}

std::expected<void, std::string> apply_pull_line(SetupShared& shared, std::string_view line) {
  line = trim(line);
  // Blank lines, non-JSON lines and lines that are not objects are skipped without failing the
  // pull.
  if (line.empty()) return {};
  const auto json = nlohmann::json::parse(line, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return {};
  // Only a string "error" field ends the pull, and its text is passed on.
  if (const auto error = json.find("error"); error != json.end() && error->is_string()) {
    return fail(fmt::format("Ollama could not download the model: {}",
                            error->get_ref<const std::string&>()));
  }
  const auto status_text = json.find("status");
  const auto completed = json.find("completed");
  const auto total = json.find("total");
  update_status(shared, [&](SetupStatus& status) {
    if (status_text != json.end() && status_text->is_string()) {
      // A status "verifying" is shown as "verifying…".
      status.message = status_text->get_ref<const std::string&>() + "\u2026";
    } else {
      status.message = "Downloading the QRB5 model\u2026";
    }
    // Only unsigned integers are taken. A missing or other-typed count keeps the previous value,
    // so a line without counts leaves the last progress shown.
    if (completed != json.end() && completed->is_number_unsigned()) {
      status.downloaded_bytes = completed->get<std::uint64_t>();
    }
    if (total != json.end() && total->is_number_unsigned()) {
      status.total_bytes = total->get<std::uint64_t>();
    }
  });
  return {};
}

std::expected<void, std::string> run_setup(SetupShared& shared) {
  const SetupConfig& config = shared.config;
  set_phase(shared, SetupPhase::Checking, "Checking for Ollama\u2026");
  const SetupDetection detection = detect(config);
  // The detection is written into the record first, so the record reflects it before any install
  // or download begins.
  update_status(shared, [&](SetupStatus& status) { apply_detection(status, detection); });
  if (auto canceled = check_cancel(shared); !canceled) return canceled;

  if (!detection.installed) {
    if (auto installed = obtain_and_install(shared); !installed) return installed;
  }
  // This runs even after a fresh install; start_server returns at once when a server already
  // answers.
  if (auto started = start_server(shared); !started) return started;

  if (auto canceled = check_cancel(shared); !canceled) return canceled;
  if (!model_present(config)) {
    if (auto pulled = pull_model(shared); !pulled) return pulled;
  }
  if (auto canceled = check_cancel(shared); !canceled) return canceled;
  // A second check confirms the model, because a pull can end without any error line and still
  // leave the model missing.
  if (!model_present(config)) {
    return fail("Ollama finished but the QRB5 model is still missing.");
  }
  // Success is written only after every step and the final model check have passed.
  record_success(shared);
  return {};
}

}  // namespace nurv
