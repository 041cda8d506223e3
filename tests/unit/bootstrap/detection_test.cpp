/*
 * Tests how the runtime's executable is located and how a running server is probed. Environment
 * values come through an EnvLookup built by `env_of`, so each test sees only the variables it
 * names and not the process environment. Search paths are split by each platform's rules, turned
 * into candidate executable paths, and then checked on disk by `find_ollama`. The RuntimeChecks
 * tests point `runtime_port` at a TestRuntime or LoopbackServer and check what
 * `ollama_server_running` and `model_present` conclude from its replies.
 */
#include "bootstrap/detection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "http/loopback_server.hpp"
#include "support/remove_tree.hpp"
#include "test_runtime.hpp"

namespace nurv {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A name missing from the map reads as unset (nullopt), which differs from a name set to "".
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// An empty value still gives one empty entry. Quotes group a semicolon and are removed even in the
// middle of an entry, so "C:\pre"fix;mid"dle" becomes "C:\prefix;middle". A colon is not a
// separator here.
TEST(SearchPathWindows, SplitsOnSemicolonsKeepsEmptyEntriesAndDropsQuotes) {
  const std::pair<std::string, Strings> cases[] = {
      {"", {""}},
      {"C:\\a;D:\\b", {"C:\\a", "D:\\b"}},
      {"C:\\a;;D:\\b;", {"C:\\a", "", "D:\\b", ""}},
      {"\"C:\\odd;dir\";E:\\x", {"C:\\odd;dir", "E:\\x"}},
      {"C:\\pre\"fix;mid\"dle", {"C:\\prefix;middle"}},
      {"a:b", {"a:b"}},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(split_search_path_windows(value), expected) << value;
  }
}

// No quote handling here: semicolons and quote marks stay in the entry as they are.
TEST(SearchPathLinux, SplitsOnColonsAndKeepsEmptyEntries) {
  const std::pair<std::string, Strings> cases[] = {
      {"", {""}},
      {"/usr/bin:/bin", {"/usr/bin", "/bin"}},
      {":/bin:", {"", "/bin", ""}},
      {"/a;b\"c", {"/a;b\"c"}},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(split_search_path_linux(value), expected) << value;
  }
}

TEST(OllamaCandidatesWindows, UserFolderThenProgramFoldersThenPath) {
  const auto candidates = ollama_candidates_windows(env_of({
      {"LOCALAPPDATA", "C:\\Users\\ann\\AppData\\Local"},
      {"ProgramFiles", "C:\\Program Files\\"},
      {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
      {"PATH", "C:\\bin;;\"D:\\with;semi\";E:"},
  }));
  // A trailing backslash on ProgramFiles is not doubled. The empty PATH entry gives the bare
  // "ollama.exe". "E:" gets no backslash added, so the result is the drive-relative
  // "E:ollama.exe".
  EXPECT_EQ(candidates, (Strings{
                            "C:\\Users\\ann\\AppData\\Local\\Programs\\Ollama\\ollama.exe",
                            "C:\\Program Files\\Ollama\\ollama.exe",
                            "C:\\Program Files (x86)\\Ollama\\ollama.exe",
                            "C:\\bin\\ollama.exe",
                            "ollama.exe",
                            "D:\\with;semi\\ollama.exe",
                            "E:ollama.exe",
                        }));
}

TEST(OllamaCandidatesWindows, UnsetVariablesAreLeftOutAndSetValuesUsedAsTheyAre) {
  EXPECT_EQ(ollama_candidates_windows(env_of({})), Strings{});
  // Unset variables add nothing. A ProgramFiles(x86) set to "" still gives the relative
  // "Ollama\ollama.exe", and an empty PATH counts as one empty entry, giving "ollama.exe".
  EXPECT_EQ(ollama_candidates_windows(env_of({{"ProgramFiles(x86)", ""}, {"PATH", ""}})),
            (Strings{"Ollama\\ollama.exe", "ollama.exe"}));
}

TEST(OllamaCandidatesLinux, PathEntriesWithTheNameOllama) {
  // LOCALAPPDATA plays no part on Linux, where only PATH is read. The empty middle entry gives the
  // bare "ollama", and the trailing slash of "/opt/o/" is not doubled.
  EXPECT_EQ(ollama_candidates_linux(env_of({{"LOCALAPPDATA", "/x"}})), Strings{});
  EXPECT_EQ(ollama_candidates_linux(env_of({{"PATH", "/usr/local/bin::/opt/o/"}})),
            (Strings{"/usr/local/bin/ollama", "ollama", "/opt/o/ollama"}));
}

class FindOllama : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test name give each test its own folder. It is removed first in case
    // an earlier run left it behind.
    root_ = fs::temp_directory_path() /
            ("nurv-find-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    testing::remove_tree(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { testing::remove_tree(root_); }

  fs::path make_dir(const std::string& name) {
    fs::create_directories(root_ / name);
    return root_ / name;
  }
  // The content does not matter; only being a regular file counts.
  void touch(const fs::path& path) { std::ofstream(path) << "#!/bin/sh\n"; }

  std::optional<fs::path> find_with_path(const std::string& path) {
    SetupConfig config;
    config.env = env_of({{"PATH", path}});
    return find_ollama(config);
  }

  fs::path root_;
};

#ifdef _WIN32
constexpr const char* kSeparator = ";";
constexpr const char* kOllama = "ollama.exe";
#else
constexpr const char* kSeparator = ":";
constexpr const char* kOllama = "ollama";
#endif

TEST_F(FindOllama, FirstRegularFileInPathOrderWinsAndFoldersDoNotCount) {
  const auto folder_named_ollama = make_dir("a");
  fs::create_directories(folder_named_ollama / kOllama);
  const auto second = make_dir("b");
  const auto third = make_dir("c");
  touch(second / kOllama);
  touch(third / kOllama);
  // The folder named like the executable is skipped, and so is the empty folder. The second folder
  // wins over the third because PATH order decides.
  EXPECT_EQ(find_with_path(folder_named_ollama.string() + kSeparator + make_dir("empty").string() +
                           kSeparator + second.string() + kSeparator + third.string()),
            second / kOllama);
}

TEST_F(FindOllama, SymbolicLinksAreFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need a privilege on Windows (and are missing under Wine)";
#endif
  const auto target = make_dir("real");
  touch(target / "ollama-real");
  const auto linked = make_dir("linked");
  fs::create_symlink(target / "ollama-real", linked / "ollama");
  const auto dangling = make_dir("dangling");
  fs::create_symlink(root_ / "nowhere", dangling / "ollama");
  // The dangling link does not resolve to a regular file, so it is skipped. The result is the
  // link's own path, not its target.
  EXPECT_EQ(find_with_path(dangling.string() + ":" + linked.string()), linked / "ollama");
}

TEST_F(FindOllama, NothingFoundOrNoPathGivesNone) {
  EXPECT_EQ(find_with_path(make_dir("empty").string()), std::nullopt);
  SetupConfig config;
  // With PATH unset there are no candidates at all.
  config.env = env_of({});
  EXPECT_EQ(find_ollama(config), std::nullopt);
}

TEST(ModelInTags, MatchesTheNameOrTheNameWithATag) {
  // A name matches when it equals the model or is the model followed by ":" and a tag. Matching is
  // case-sensitive. Entries without a string "name" are skipped, "models" must be an array inside
  // an object, and a body that fails to parse gives false.
  const std::pair<std::string, bool> cases[] = {
      {R"({"models":[{"name":"qrb5:latest"}]})", true},
      {R"({"models":[{"name":"qrb5"}]})", true},
      {R"({"models":[{"name":"qrb5:8b-q4"}]})", true},
      {R"({"models":[{"name":"qrb5-mini:latest"}]})", false},
      {R"({"models":[{"name":"QRB5:latest"}]})", false},
      {R"({"models":[{"name":"qrb"}]})", false},
      {R"({"models":[{"name":5},{"model":"qrb5"},"qrb5",{"name":"x"},{"name":"qrb5:q"}]})", true},
      {R"({"models":[{"name":5}]})", false},
      {R"({"models":[]})", false},
      {R"({"models":{"name":"qrb5"}})", false},
      {R"({"other":[]})", false},
      {R"([{"name":"qrb5"}])", false},
      {R"({"models":[{"name":"qrb5:latest"}])", false},
      {"", false},
  };
  for (const auto& [body, expected] : cases)
    EXPECT_EQ(model_in_tags(body, "qrb5"), expected) << body;
}

SetupConfig config_for(std::uint16_t port) {
  SetupConfig config;
  config.runtime_port = port;
  return config;
}

test::TestRuntimeOptions with_models(std::vector<std::string> models) {
  test::TestRuntimeOptions options;
  options.models = std::move(models);
  return options;
}

TEST(RuntimeChecks, AnsweringServerWithTheModel) {
  test::TestRuntime runtime(with_models({"qrb5"}));
  const auto config = config_for(runtime.port());
  EXPECT_TRUE(ollama_server_running(config));
  EXPECT_TRUE(model_present(config));
  EXPECT_EQ(runtime.requests(), (Strings{"GET /api/version", "GET /api/tags"}));
  // The version check comes before the tags check, and each request carries the worker's user
  // agent.
  EXPECT_EQ(runtime.user_agents(), (Strings{"NURV-Worker/0.1.0", "NURV-Worker/0.1.0"}));
}

TEST(RuntimeChecks, AReplyWhoseStatusLineIsNotHttpMeansNotRunning) {
  // Content-Length 21 is the exact length of the JSON body, so only the status line varies between
  // rows.
  const std::string rest =
      "\r\nContent-Length: 21\r\nConnection: close\r\n\r\n"
      R"({"version":"0.40.16"})";
  // Only the first row is accepted. The rows show that non-HTTP leading bytes, non-ASCII spaces, a
  // doubled space and a missing space after the code are all refused.
  for (const auto& [status_line, running] : {
           std::pair<std::string, bool>{"HTTP/1.1 200 OK", true},
           {"\xff\xfe 200 OK", false},
           {"HTTP/1.1\xe3\x80\x80"
            "200\xe3\x80\x80OK",
            false},  // ideographic spaces around the code
           {"HTTP/1.1  200 OK", false},
           {"HTTP/1.1 200OK", false},
       }) {
    testing_support::LoopbackServer server(status_line + rest);
    EXPECT_EQ(ollama_server_running(config_for(server.port())), running) << status_line;
  }
}

TEST(RuntimeChecks, ErrorStatusMeansNotRunningButTagsStatusIsIgnored) {
  auto options = with_models({"qrb5:latest"});
  options.version_status = 500;
  options.tags_status = 500;
  test::TestRuntime runtime(options);
  const auto config = config_for(runtime.port());
  // A 500 from the version endpoint means not running, yet a 500 from the tags endpoint with a
  // valid list still finds the model.
  EXPECT_FALSE(ollama_server_running(config));
  EXPECT_TRUE(model_present(config));
}

TEST(RuntimeChecks, AReplyCountsOnceItsHeadHasArrivedWhateverTheBodyDoes) {
  // The head comes at once, the body only after the check's 2 s limit.
  test::TestRuntimeOptions options;
  options.version_body_delay = std::chrono::milliseconds(2500);
  test::TestRuntime runtime(options);
  EXPECT_TRUE(ollama_server_running(config_for(runtime.port())));
}

TEST(RuntimeChecks, NothingListeningMeansNotRunningAndNoModel) {
  // The reserved port is held so no other program can bind it during the test, so a connection
  // there is refused.
  const test::os::ReservedPort nobody;  // nothing listens there
  const auto config = config_for(nobody.port());
  EXPECT_FALSE(ollama_server_running(config));
  EXPECT_FALSE(model_present(config));
}

TEST(RuntimeChecks, ATagsBodyBeyondItsLimitMeansNoModel) {
  const std::size_t limit = SetupConfig{}.tags_body_limit;
  // The limit is inclusive: a body of exactly `tags_body_limit` bytes is read, and one more byte
  // means no model.
  for (const auto& [size, present] : {std::pair{limit, true}, std::pair{limit + 1, false}}) {
    auto options = with_models({"qrb5"});
    options.tags_body_size = size;
    test::TestRuntime runtime(options);
    auto config = config_for(runtime.port());
    // Only the body's size counts here. The check's few seconds are meant for real lists of a few
    // kilobytes; on a busy machine a body of megabytes may take longer, and would then be cut
    // off by the time limit instead of the size limit.
    config.model_check_limit = std::chrono::seconds(120);
    EXPECT_EQ(model_present(config), present) << size << " bytes";
  }
}

TEST(RuntimeChecks, ModelMissingFromTheList) {
  test::TestRuntime runtime(with_models({"other:7b"}));
  // "other:7b" neither equals "qrb5" nor starts with "qrb5:", so it does not match.
  EXPECT_FALSE(model_present(config_for(runtime.port())));
}

}  // namespace
}  // namespace nurv
