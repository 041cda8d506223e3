/*
 * Checks how a SetupStatus record becomes compact JSON and how a SetupDetection result is folded
 * into one. to_compact_json writes a fixed set of keys in a fixed order, writes empty optionals as
 * null and escapes text. phase_text supplies each phase's JSON text. apply_detection rewrites only
 * the phase, message, three flags, ready and path, and keeps progress and error as they were.
 */
#include "bootstrap/setup_status.hpp"

#include <gtest/gtest.h>

#include "bootstrap/detection.hpp"

namespace nurv {
namespace {

TEST(SetupStatusJson, DefaultRecordHasAllElevenKeysInOrderWithNulls) {
  // The expected text pins both the camelCase key names and their order, so reordering what the
  // writer emits fails this test even when the content is the same.
  EXPECT_EQ(to_compact_json(SetupStatus{}),
            "{\"running\":false,\"phase\":\"checking\",\"message\":\"Checking this "
            "computer\u2026\",\"downloadedBytes\":null,\"totalBytes\":null,\"error\":null,"
            "\"ollamaInstalled\":false,\"ollamaRunning\":false,\"modelInstalled\":false,"
            "\"ready\":false,\"ollamaPath\":null}");
}

TEST(SetupStatusJson, FilledRecordWritesNumbersTextsAndEscapes) {
  SetupStatus status;
  status.running = true;
  status.phase = SetupPhase::Downloading;
  status.message = "Say \"hi\"\n";
  // This is the largest 64-bit unsigned value, so the writer must print integers digit for digit;
  // going through a double would round it.
  status.downloaded_bytes = 18'446'744'073'709'551'615ULL;
  // A present zero is written as 0, unlike the default record's null, so the writer tests whether
  // the optional has a value rather than whether it is non-zero.
  status.total_bytes = 0;
  status.error = "bad\\thing";
  status.ollama_installed = true;
  status.ready = true;
  // The non-ASCII letter appears unchanged in the expected output, while quotes, backslashes and
  // the newline are escaped.
  status.ollama_path = "C:\\Users\\Zoë\\ollama.exe";
  EXPECT_EQ(to_compact_json(status),
            "{\"running\":true,\"phase\":\"downloading\",\"message\":\"Say \\\"hi\\\"\\n\","
            "\"downloadedBytes\":18446744073709551615,\"totalBytes\":0,\"error\":\"bad\\\\thing\","
            "\"ollamaInstalled\":true,\"ollamaRunning\":false,\"modelInstalled\":false,"
            "\"ready\":true,\"ollamaPath\":\"C:\\\\Users\\\\Zoë\\\\ollama.exe\"}");
}

TEST(SetupStatusJson, EveryPhaseHasItsText) {
  const std::pair<SetupPhase, const char*> phases[] = {
      {SetupPhase::Checking, "checking"},   {SetupPhase::Required, "required"},
      {SetupPhase::Ready, "ready"},         {SetupPhase::Downloading, "downloading"},
      {SetupPhase::Verifying, "verifying"}, {SetupPhase::Installing, "installing"},
      {SetupPhase::Starting, "starting"},   {SetupPhase::Pulling, "pulling"},
      {SetupPhase::Error, "error"},
  };
  // Two of these texts also appear under "phase" in the JSON tests above (checking, downloading),
  // so phase_text and the writer agree on them.
  for (const auto& [phase, text] : phases) EXPECT_EQ(phase_text(phase), text);
}

TEST(ApplyDetection, EachRowSetsPhaseMessageBooleansAndPath) {
  struct Case {
    SetupDetection detection;
    SetupPhase phase;
    const char* message;
  };
  const std::filesystem::path path = "/opt/ollama/bin/ollama";
  // In these rows only the one with all three flags set reaches Ready; an install that is not
  // running, or a running server without the model, stays Required with its own message.
  const Case cases[] = {
      {{std::nullopt, false, false, false},
       SetupPhase::Required,
       "Ollama is not installed. NURV can install it and download the QRB5 model for you."},
      {{path, true, false, false},
       SetupPhase::Required,
       "Ollama is installed but not running. Finish setup to start it and get the QRB5 model."},
      {{path, true, true, true},
       SetupPhase::Ready,
       "Ollama and the QRB5 model are ready on this computer."},
      {{path, true, true, false},
       SetupPhase::Required,
       "Ollama is ready, but the QRB5 model is missing. Finish setup to download it."},
  };
  // Each row starts from a status already carrying progress, an error and a stale path, so the
  // checks show which fields apply_detection overwrites and which it leaves alone.
  for (const auto& c : cases) {
    SetupStatus status;
    status.running = true;
    status.downloaded_bytes = 5;
    status.total_bytes = 9;
    status.error = "old failure";
    status.ollama_path = "stale";
    apply_detection(status, c.detection);
    EXPECT_EQ(status.phase, c.phase);
    EXPECT_EQ(status.message, c.message);
    EXPECT_EQ(status.ollama_installed, c.detection.installed);
    EXPECT_EQ(status.ollama_running, c.detection.server_running);
    EXPECT_EQ(status.model_installed, c.detection.model_installed);
    EXPECT_EQ(status.ready, c.phase == SetupPhase::Ready);
    // When the detection has no install, the path becomes null; the earlier "stale" value does not
    // survive.
    EXPECT_EQ(status.ollama_path,
              c.detection.installed ? std::optional<std::string>(path.string()) : std::nullopt);
    // Left as they were.
    EXPECT_TRUE(status.running);
    EXPECT_EQ(status.downloaded_bytes, 5u);
    EXPECT_EQ(status.total_bytes, 9u);
    EXPECT_EQ(status.error, "old failure");
  }
}

// Turning the path into text does not fail on invalid input: each invalid unit becomes U+FFFD, and
// that text is what the JSON carries.
TEST(ApplyDetection, PathBytesThatAreNotUnicodeBecomeReplacementCharacters) {
  SetupStatus status;
#ifdef _WIN32
  // Windows paths are UTF-16: an unpaired surrogate is what is not Unicode.
  apply_detection(status,
                  {std::filesystem::path(L"C:\\bad\xD800\\ollama.exe"), true, false, false});
  EXPECT_EQ(status.ollama_path, "C:\\bad\uFFFD\\ollama.exe");
#else
  // 0xFF never occurs in valid UTF-8, so this byte makes the POSIX path invalid.
  apply_detection(status, {std::filesystem::path("/tmp/bad\xff/ollama"), true, false, false});
  EXPECT_EQ(status.ollama_path, "/tmp/bad\uFFFD/ollama");
#endif
  EXPECT_NE(to_compact_json(status).find("bad\uFFFD"), std::string::npos);
}

}  // namespace
}  // namespace nurv
