#include <gtest/gtest.h>

#include "platform/env_names.hpp"
#include "supervisor/supervisor.hpp"

namespace nurv {
namespace {

TEST(ChildEnvTest, AddsTokenControlFlagAndDeviceKeyPath) {
  const std::map<std::string, std::string> base = {
      {"CONTROL_PLANE_URL", "https://cp.example"},
      {"DEVICE_KEY_PATH", "/somewhere/else.json"},
      {"ENROLL_TOKEN", "enrol-123"},
      {"RECOVERY_CODE", "words"},
      {"enroll_token", "other case"},
  };
  const std::string token(64, 'a');
  const auto data_dir = std::filesystem::path("/data/NURV");

  for (bool first : {true, false}) {
    auto env =
        build_child_env_for_attempt(data_dir, base, token, first, platform::linux_env_name_less);
    SCOPED_TRACE(first ? "first launch" : "later launch");
    EXPECT_EQ(env.at("SIDECAR_STATUS_TOKEN"), token);
    EXPECT_EQ(env.at("SIDECAR_CONTROL_STDIN"), "1");
    EXPECT_EQ(env.at("DEVICE_KEY_PATH"), (data_dir / "device-key.json").string());
    EXPECT_EQ(env.at("CONTROL_PLANE_URL"), "https://cp.example");
    EXPECT_EQ(env.at("RECOVERY_CODE"), "words");
    EXPECT_EQ(env.at("enroll_token"), "other case");  // keys compare exactly
    EXPECT_EQ(env.contains("ENROLL_TOKEN"), first);
    EXPECT_EQ(env.size(), first ? 7u : 6u);
  }
}

// Where case does not count, a key spelled otherwise names the core's own variable and must not
// stand beside it: the child would get whichever the environment block kept.
TEST(ChildEnvTest, OtherSpellingsOfTheCoresNamesGiveWayWhereTheSystemTakesThemForOne) {
  const std::map<std::string, std::string> base = {
      {"Device_Key_Path", "/outside/the/data/folder.json"},
      {"Sidecar_Status_Token", "the page's token"},
      {"sidecar_control_stdin", "0"},
      {"enroll_token", "enrol-123"},
      {"Backend", "ollama"},
  };
  const std::string token(64, 'a');
  const auto data_dir = std::filesystem::path("/data/NURV");
  const std::map<std::string, std::string> own = {
      {"SIDECAR_STATUS_TOKEN", token},
      {"DEVICE_KEY_PATH", (data_dir / "device-key.json").string()},
      {"SIDECAR_CONTROL_STDIN", "1"},
  };

  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "first launch" : "later launch");
    auto on_windows =
        build_child_env_for_attempt(data_dir, base, token, first, platform::windows_env_name_less);
    auto expected = own;
    expected.emplace("Backend", "ollama");
    if (first) expected.emplace("enroll_token", "enrol-123");  // the first launch enrols
    EXPECT_EQ(on_windows, expected);

    // On Linux they are other variables and pass as they are.
    auto on_linux =
        build_child_env_for_attempt(data_dir, base, token, first, platform::linux_env_name_less);
    expected = own;
    expected.insert(base.begin(), base.end());
    EXPECT_EQ(on_linux, expected);
  }
}

}  // namespace
}  // namespace nurv
