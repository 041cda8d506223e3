#pragma once
// The setup sequence that the setup thread runs: it takes the computer from whatever state it
// is in to an installed runtime whose server answers and which holds the model, doing only the
// missing steps.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "bootstrap/setup_shared.hpp"

namespace nurv {

// Nothing on success (the final record is written), or the failure text.
std::expected<void, std::string> run_setup(SetupShared& shared);

// Downloads the installer to `installer`, updating the record's byte counts per piece.
std::expected<void, std::string> download_installer(SetupShared& shared,
                                                    const std::filesystem::path& installer);

// Runs the installer silently and waits for it to end.
std::expected<void, std::string> run_installer(const SetupConfig& config,
                                               const std::filesystem::path& installer);

// Waits until the runtime's executable can be found.
std::expected<void, std::string> wait_for_ollama(SetupShared& shared);

// "The Ollama installer exited with code {}." with the code as a signed 32-bit number.
std::string installer_exit_failure(std::int32_t code);

// Applies one line of the runtime's pull progress to the record. Gives the failure text when
// the line reports an error; blank lines and lines that are not JSON objects change nothing.
std::expected<void, std::string> apply_pull_line(SetupShared& shared, std::string_view line);

}  // namespace nurv
