/*
 * Tests that read_policy and write_policy keep a policy as settings JSON in policy.json inside a
 * data folder, and that each failure names its path and step. A save goes to a per-process staging
 * file beside policy.json, which is then renamed over it. On Linux this binary's own rename can be
 * told to refuse one target path, through a string guarded by a mutex. RenamesOntoRefused sets
 * that path for its lifetime and clears it afterwards. Each test gets its own temporary folder
 * from the fixture.
 */
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "paths/file_io.hpp"
#include "policy/policy_file.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

#ifndef _WIN32
namespace {

// The one path onto which renames fail (none when empty).
std::mutex refused_mutex;
std::string refused_target;

}  // namespace

// Because the program defines rename itself, every rename in the process passes through here,
// including the ones inside write_policy. Only a call whose target equals refused_target fails,
// with EACCES. Every other call goes on to the next definition.
extern "C" int rename(const char* from, const char* to) noexcept {
  using Rename = int (*)(const char*, const char*);
  // This is looked up once, on the first call. RTLD_NEXT returns the definition that comes after
  // this one in search order.
  static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
  {
    // The lock pairs with RenamesOntoRefused, which writes refused_target from the test thread.
    std::lock_guard lock(refused_mutex);
    if (!refused_target.empty() && refused_target == to) {
      errno = EACCES;
      return -1;
    }
  }
  return real(from, to);
}
#endif

namespace nurv::policy {
namespace {

namespace fs = std::filesystem;

class PolicyFile : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path dir = tmp / "NURV";
  fs::path file = dir / "policy.json";
  // write_policy is expected to stage under this name: policy.json.tmp- plus the process id. The
  // later checks depend on it: that the file is gone after a save, that a folder here blocks the
  // write, and that it keeps unsaved settings.
  fs::path temporary = dir / ("policy.json.tmp-" + std::to_string(::getpid()));

  // Writes policy.json byte for byte without going through write_policy, creating the data folder
  // first.
  void put(const std::string& content) {
    fs::create_directories(dir);
    std::ofstream(file, std::ios::binary) << content;
  }
};

// The message of a failed read or write; nothing when it succeeded.
template <class T>
std::optional<std::string> error_message(const std::expected<T, PolicyError>& result) {
  // error_of gives the error only when the result failed, so comparing against a string checks
  // both that the call failed and its exact text.
  return testing::error_of(result).transform([](const PolicyError& e) { return e.message; });
}

TEST_F(PolicyFile, NoFileMeansNoPolicy) {
  auto p = read_policy(dir);
  // A missing file is not an error; it reads as an empty policy.
  ASSERT_TRUE(p);
  EXPECT_FALSE(*p);
}

TEST_F(PolicyFile, WritesTheExactSettingsBytesAndReadsThemBack) {
  Policy p;
  p.enabled = true;
  p.backend = "llamacpp";
  p.ollama_model = "qrb5:7b";
  p.vram_budget_mib = 8192;
  // 21474836480 is 20 × 1073741824, which needs more than 32 bits, so the full 64-bit count must
  // survive the round trip.
  p.model_storage_quota_bytes = 21474836480;
  p.idle_only_minutes = 10;
  // Days keep their order and their repeats: 6, 7, 6 is written back exactly as given.
  p.active_hours = ActiveHours{"22:00", "06:30", std::vector<std::uint8_t>{6, 7, 6}};
  p.autostart = true;

  auto written = write_policy(dir, p);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, file);
  // ollamaHost was never set but is still written, with its default. Keys come in a fixed order
  // with two-space indents, and there is no newline after the final brace.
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
  // A save also creates the logs and model-cache folders beside policy.json.
  EXPECT_TRUE(fs::is_directory(dir / "logs"));
  EXPECT_TRUE(fs::is_directory(dir / "model-cache"));
  EXPECT_EQ(read_policy(dir).value(), p);
}

TEST_F(PolicyFile, NullOptionalsAreKeptAndUnknownKeysDropped) {
  // An explicit null leaves ollamaModel empty instead of using its default. extra is an unknown
  // key.
  put(R"({"ollamaModel": null, "extra": 1})");
  auto read = read_policy(dir);
  ASSERT_TRUE(read && *read);
  EXPECT_FALSE((*read)->ollama_model);
  // Saving what was read writes null for the emptied ollamaModel and for the absent activeHours,
  // and drops extra.
  ASSERT_TRUE(write_policy(dir, **read));
  const std::string text = paths::read_file(file).value();
  EXPECT_NE(text.find("\"ollamaModel\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"activeHours\": null,"), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
}

TEST_F(PolicyFile, ReadFailures) {
  // A null where a boolean is required is a JSON error. Column 16 is the last letter of null, and
  // the file path is prefixed to the message.
  put(R"({"enabled": null})");
  EXPECT_EQ(error_message(read_policy(dir)),
            file.string() +
                " is not valid policy JSON: invalid type: null, expected a boolean at line 1 "
                "column 16");
  // This content fails as a read, with "cannot read", rather than as invalid JSON.
  put("{\"backend\": \"\xff\"}");
  EXPECT_EQ(error_message(read_policy(dir)),
            "cannot read " + file.string() + ": stream did not contain valid UTF-8");
  fs::remove(file);
  // A folder at policy.json makes the read itself fail. Only the prefix is checked, because the
  // rest is the system's text.
  fs::create_directories(file);
  EXPECT_THAT(error_message(read_policy(dir)),
              ::testing::Optional(::testing::StartsWith("cannot read " + file.string() + ": ")));
}

TEST_F(PolicyFile, AStoredWindowThatDoesNotCompileIsStillRead) {
  // Reading does not check that start and end differ.
  put(R"({"enabled": true, "activeHours": {"start": "09:00", "end": "09:00"}})");
  auto read = read_policy(dir);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->active_hours->start, "09:00");
}

TEST_F(PolicyFile, AWindowThatDoesNotCompileIsNotWritten) {
  Policy p;
  p.active_hours = ActiveHours{"09:00", "09:00", std::nullopt};
  // Writing does check the window, and it does so before touching the disk, as the missing data
  // folder shows.
  EXPECT_EQ(error_message(write_policy(dir, p)),
            "activeHours.start and activeHours.end must differ; omit activeHours to allow all day");
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(PolicyFile, LayoutAndWriteFailures) {
  std::ofstream(tmp / "file") << "x";
  // A regular file where a parent folder should be makes creating the data folder fail.
  EXPECT_THAT(error_message(write_policy(tmp / "file" / "NURV", Policy{})),
              ::testing::Optional(::testing::StartsWith("cannot create data dir: ")));

  // A folder at the staging path makes opening it for writing fail.
  fs::create_directories(temporary);
  EXPECT_THAT(
      error_message(write_policy(dir, Policy{})),
      ::testing::Optional(::testing::StartsWith("cannot write " + temporary.string() + ": ")));
}

// Another program, or the system, refuses renames onto policy.json for as long as this lives.
// Linux: this file's rename, ahead of the C library's, fails them with EACCES. Windows: the file
// is held open, shared for reading, writing and deleting, as a program reading it would.
class RenamesOntoRefused {
 public:
  explicit RenamesOntoRefused(const fs::path& target) {
#ifdef _WIN32
    // OPEN_EXISTING requires the file to exist already. The share flags let others keep reading,
    // writing and deleting it.
    handle_ = ::CreateFileW(target.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a non-fatal check is used in the constructor. On failure the handle stays invalid, and
    // the destructor skips closing it.
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << "cannot hold " << target.string();
#else
    std::lock_guard lock(refused_mutex);
    refused_target = target.string();
#endif
  }
  ~RenamesOntoRefused() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
#else
    std::lock_guard lock(refused_mutex);
    // An empty target refuses nothing, so later renames pass through again.
    refused_target.clear();
#endif
  }
  // Copying is disabled because a copy would close the same handle twice, or clear the target
  // while the original still relies on it.
  RenamesOntoRefused(const RenamesOntoRefused&) = delete;
  RenamesOntoRefused& operator=(const RenamesOntoRefused&) = delete;

 private:
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#endif
};

// A save whose rename cannot replace what is at policy.json leaves that as it was (the saved
// limits are never removed first), says so, and keeps the new settings in the temporary file.
TEST_F(PolicyFile, ASaveThatCannotReplaceTheFileLeavesItAsItWas) {
  Policy limited;
  limited.enabled = true;
  limited.idle_only_minutes = 30;
  Policy next = limited;
  next.idle_only_minutes = 5;
  // Each case sets up what sits at policy.json before the save, then checks afterwards that it is
  // unchanged.
  const struct {
    std::string name;
    std::function<void()> arrange;
    std::function<void()> check;
  } cases[] = {
      {"the saved limits, the rename refused", [&] { ASSERT_TRUE(write_policy(dir, limited)); },
       [&] { EXPECT_EQ(read_policy(dir).value(), limited); }},
      {"an empty folder",  // a rename cannot replace it, a removal could
       [&] { fs::create_directories(file); }, [&] { EXPECT_TRUE(fs::is_directory(file)); }},
      {"a folder with a file in it", [&] { fs::create_directories(file / "inside"); },
       [&] { EXPECT_TRUE(fs::is_directory(file / "inside")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts with no data folder at all.
    testing::remove_tree(dir);
    c.arrange();
    {
      std::optional<RenamesOntoRefused> refused;
      // Only a regular file needs holding. A folder at policy.json already makes the rename fail.
      if (fs::is_regular_file(file)) refused.emplace(file);
      auto failed = write_policy(dir, next);
      ASSERT_FALSE(failed);
      EXPECT_TRUE(failed.error().message.starts_with("cannot replace " + file.string() + ": "))
          << failed.error().message;
    }
    c.check();
    // Whatever blocked the rename, the staging file must hold exactly next's settings JSON. The
    // "<missing>" fallback turns an absent file into a plain mismatch.
    EXPECT_EQ(paths::read_file(temporary).value_or("<missing>"), policy_to_settings_json(next));
  }
}

}  // namespace
}  // namespace nurv::policy
