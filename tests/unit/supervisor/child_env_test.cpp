#include <gtest/gtest.h>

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
    auto env = build_child_env_for_attempt(data_dir, base, token, first);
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

}  // namespace
}  // namespace nurv
