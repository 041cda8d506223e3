#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "paths/file_io.hpp"
#include "policy/policy_file.hpp"
#include "support/temp_dir.hpp"

namespace nurv::policy {
namespace {

namespace fs = std::filesystem;

class PolicyFile : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path dir = tmp / "NURV";
  fs::path file = dir / "policy.json";
  fs::path temporary = dir / ("policy.json.tmp-" + std::to_string(::getpid()));

  void put(const std::string& content) {
    fs::create_directories(dir);
    std::ofstream(file, std::ios::binary) << content;
  }
};

TEST_F(PolicyFile, NoFileMeansNoPolicy) {
  auto p = read_policy(dir);
  ASSERT_TRUE(p);
  EXPECT_FALSE(*p);
}

TEST_F(PolicyFile, WritesTheExactSettingsBytesAndReadsThemBack) {
  Policy p;
  p.enabled = true;
  p.backend = "llamacpp";
  p.ollama_model = "qrb5:7b";
  p.vram_budget_mib = 8192;
  p.model_storage_quota_bytes = 21474836480;
  p.idle_only_minutes = 10;
  p.active_hours = ActiveHours{"22:00", "06:30", std::vector<std::uint8_t>{6, 7, 6}};
  p.autostart = true;

  auto written = write_policy(dir, p);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, file);
  EXPECT_EQ(paths::read_file(file).value(),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"backend\": \"llamacpp\",\n"
            "  \"ollamaModel\": \"qrb5:7b\",\n"
            "  \"ollamaHost\": \"http://127.0.0.1:11434\",\n"
            "  \"vramBudgetMiB\": 8192,\n"
            "  \"modelStorageQuotaBytes\": 21474836480,\n"
            "  \"idleOnlyMinutes\": 10,\n"
            "  \"activeHours\": {\n"
            "    \"start\": \"22:00\",\n"
            "    \"end\": \"06:30\",\n"
            "    \"days\": [\n"
            "      6,\n"
            "      7,\n"
            "      6\n"
            "    ]\n"
            "  },\n"
            "  \"autostart\": true\n"
            "}");
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_TRUE(fs::is_directory(dir / "logs"));
  EXPECT_TRUE(fs::is_directory(dir / "model-cache"));
  EXPECT_EQ(read_policy(dir).value(), p);
}

TEST_F(PolicyFile, NullOptionalsAreKeptAndUnknownKeysDropped) {
  put(R"({"ollamaModel": null, "extra": 1})");
  auto read = read_policy(dir);
  ASSERT_TRUE(read && *read);
  EXPECT_FALSE((*read)->ollama_model);
  ASSERT_TRUE(write_policy(dir, **read));
  const std::string text = paths::read_file(file).value();
  EXPECT_NE(text.find("\"ollamaModel\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"activeHours\": null,"), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
}

TEST_F(PolicyFile, ReadFailures) {
  put(R"({"enabled": null})");
  EXPECT_EQ(read_policy(dir).error().message,
            file.string() +
                " is not valid policy JSON: invalid type: null, expected a boolean at line 1 "
                "column 16");
  put("{\"backend\": \"\xff\"}");
  EXPECT_EQ(read_policy(dir).error().message,
            "cannot read " + file.string() + ": stream did not contain valid UTF-8");
  fs::remove(file);
  fs::create_directories(file);
  EXPECT_TRUE(read_policy(dir).error().message.starts_with("cannot read " + file.string() + ": "));
}

TEST_F(PolicyFile, AStoredWindowThatDoesNotCompileIsStillRead) {
  put(R"({"enabled": true, "activeHours": {"start": "09:00", "end": "09:00"}})");
  auto read = read_policy(dir);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->active_hours->start, "09:00");
}

TEST_F(PolicyFile, AWindowThatDoesNotCompileIsNotWritten) {
  Policy p;
  p.active_hours = ActiveHours{"09:00", "09:00", std::nullopt};
  EXPECT_EQ(write_policy(dir, p).error().message,
            "activeHours.start and activeHours.end must differ; omit activeHours to allow all day");
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(PolicyFile, LayoutAndWriteFailures) {
  std::ofstream(tmp / "file") << "x";
  EXPECT_TRUE(write_policy(tmp / "file" / "NURV", Policy{})
                  .error()
                  .message.starts_with("cannot create data dir: "));

  fs::create_directories(temporary);
  EXPECT_TRUE(write_policy(dir, Policy{})
                  .error()
                  .message.starts_with("cannot write " + temporary.string() + ": "));
}

TEST_F(PolicyFile, ReplacesATargetThatARenameCannotReplace) {
  fs::create_directories(file);  // an empty folder: the rename fails, removing it works
  ASSERT_TRUE(write_policy(dir, Policy{}));
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(read_policy(dir).value(), Policy{});

  fs::remove(file);
  fs::create_directories(file / "inside");  // cannot be removed either
  auto failed = write_policy(dir, Policy{});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("cannot replace " + file.string() + ": "))
      << failed.error().message;
  EXPECT_TRUE(fs::exists(temporary));  // the new settings stay in the temporary file
}

}  // namespace
}  // namespace nurv::policy
