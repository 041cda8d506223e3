/*
 * Supplies the setup record's out-of-line parts: the digest fixed by a build macro, the
 * process-environment lookup, and the formatted runtime address, URL and installer name.
 */
#include "bootstrap/setup_config.hpp"

#include <fmt/format.h>

#include "platform/env_var.hpp"

#ifndef NURV_OLLAMA_SETUP_SHA256
#define NURV_OLLAMA_SETUP_SHA256 ""
#endif

namespace nurv {

std::string built_in_installer_sha256() {
  return NURV_OLLAMA_SETUP_SHA256;
}

SetupConfig::SetupConfig() : env(platform::read_env_var) {}

std::string SetupConfig::runtime_address() const {
  return fmt::format("{}:{}", runtime_host, runtime_port);
}

std::string SetupConfig::runtime_url(const std::string& path) const {
  return fmt::format("http://{}{}", runtime_address(), path);
}

std::string SetupConfig::installer_file_name() const {
  return fmt::format("OllamaSetup-{}.exe", installer_version);
}

}  // namespace nurv
