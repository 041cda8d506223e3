// The copy from the previous product's folder cut off at each point that matters, by a real
// process that ends there (or is killed there); the next start must leave the new folder with
// the whole copy, or fall back to the previous product's folder with the warning.

#ifndef _WIN32
#include <sys/stat.h>

#include <csignal>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/loopback_server.hpp"
#include "legacy_copy_run.hpp"
#include "paths/credentials.hpp"
#include "paths/file_io.hpp"
#include "paths/migration.hpp"
#include "revoke/revoke.hpp"
#include "support/temp_dir.hpp"
#include "support/undeletable.hpp"

namespace nurv::paths {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using runs::exit_status;
using runs::kCutOff;
using runs::start;

void put(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

std::string get(const fs::path& file) {
  return read_file(file).value_or("<missing>");
}

// The folder's entries, sorted; the process id in a temporary file's name becomes "*".
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (const auto mark = name.find(".tmp-"); mark != std::string::npos) {
      name = name.substr(0, mark) + ".tmp-*";
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class MigrationCutOff : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path fresh = tmp / "NURV";
  fs::path legacy = tmp / "Tarnek";
  const std::vector<std::string> whole{"device-key.json", "policy.json", "refresh-token"};

  void put_legacy_session() {
    put(legacy / "device-key.json", "old key");
    put(legacy / "refresh-token", "old token, long enough to be cut in two");
    put(legacy / "policy.json", "old policy");
  }

  // Runs a start that ends at `point`, and checks that it ended there.
  void cut_at(const std::string& point) {
    auto process = start(fresh, legacy, point);
    EXPECT_EQ(exit_status(process, "the start cut off at " + point), kCutOff)
        << "the copy never reached " << point;
  }

  // The regular files in the folder, by name, with their content (none when it is missing).
  static std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      std::string name = entry.path().filename().string();
      if (const auto mark = name.find(".tmp-"); mark != std::string::npos) {
        name = name.substr(0, mark) + ".tmp-*";
      }
      files.emplace(name, entry.is_regular_file() ? get(entry.path()) : "<not a file>");
    }
    return files;
  }

  // A start that falls back to the previous product's folder with the warning, deleting no file
  // of the new folder that is the only one left (one that was used, marked "used ", or whose
  // original is not there to be copied again), writing nothing in the previous product's folder,
  // and leaving a record while anything of the copy is left.
  void expect_fallback_losing_nothing(const std::function<DataDirResolution()>& start) {
    const auto fresh_before = files_in(fresh);
    const auto legacy_before = files_in(legacy);
    const DataDirResolution next = start();
    EXPECT_EQ(next.path, legacy);
    EXPECT_TRUE(next.legacy_fallback);
    EXPECT_TRUE(next.warning && next.warning->starts_with("NURV could not copy the Tarnek wallet"));
    const auto fresh_after = files_in(fresh);
    for (const auto& [name, content] : fresh_before) {
      const auto original = legacy_before.find(name);
      const bool copied_again = original != legacy_before.end() &&
                                original->second != "<not a file>" && !content.starts_with("used ");
      if (name.ends_with(".tmp-*") || name == kCopyRecordName || copied_again) continue;
      EXPECT_EQ(fresh_after.contains(name) ? fresh_after.at(name) : "<gone>", content)
          << name << ", the only one of its content, was deleted";
    }
    EXPECT_EQ(files_in(legacy), legacy_before) << "the previous product's folder was written";
    const bool copy_left = std::ranges::any_of(
        whole, [&](const std::string& name) { return fresh_after.contains(name); });
    if (copy_left) {
      EXPECT_TRUE(fresh_after.contains(kCopyRecordName)) << "a file of the copy lost its record";
    }
  }

  // The new folder holds the whole copy, used by the next start without a warning, and the
  // previous product's folder is as it was.
  void expect_whole_copy(const DataDirResolution& next) {
    EXPECT_EQ(next.path, fresh);
    EXPECT_FALSE(next.legacy_fallback);
    EXPECT_FALSE(next.warning) << *next.warning;
    EXPECT_EQ(names_in(fresh), whole);
    for (const auto& name : whole) EXPECT_EQ(get(fresh / name), get(legacy / name)) << name;
    EXPECT_EQ(names_in(legacy), whole);
    EXPECT_EQ(get(legacy / "device-key.json"), "old key");
  }
};

TEST_F(MigrationCutOff, TheNextStartCompletesTheCopy) {
  const std::string record = kCopyRecordName;
  struct Case {
    std::string point;
    std::vector<std::string> left;  // what the cut leaves in the new folder
  };
  const Case cases[] = {
      {"record", {record}},
      {"in-place:device-key.json", {"device-key.json", record}},
      {"copying:refresh-token", {"device-key.json", record, "refresh-token.tmp-*"}},
      {"in-place:refresh-token", {"device-key.json", record, "refresh-token"}},
      {"copying:policy.json", {"device-key.json", record, "policy.json.tmp-*", "refresh-token"}},
      {"flushed", {"device-key.json", record, "policy.json", "refresh-token"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("cut at " + c.point);
    testing::TempDir dir;
    fresh = dir / "NURV";
    legacy = dir / "Tarnek";
    put_legacy_session();
    cut_at(c.point);
    EXPECT_EQ(names_in(fresh), c.left);

    expect_whole_copy(resolve_data_dir_from(fresh, legacy));
  }
}

// Each cut, then one event before the next starts. After the last start the folder in use holds
// a whole set from one moment of the previous product's folder (or, where the previous product's
// files went, what was left of the copy), or the start falls back with the warning; no start
// deletes the only copy of a file, nor writes the previous product's folder.
TEST_F(MigrationCutOff, EachCutThenOneEventBetweenStarts) {
  using Files = std::map<std::string, std::string>;
  const Files old_set{{"device-key.json", "old key"},
                      {"refresh-token", "old token, long enough to be cut in two"},
                      {"policy.json", "old policy"}};
  const Files new_set{{"device-key.json", "new key"},
                      {"refresh-token", "new token"},
                      {"policy.json", "new policy"}};
  const auto put_set = [&](const Files& set) {
    for (const auto& [name, content] : set) put(legacy / name, content);
  };
  // Rewrites what the cut left in the new folder, as a worker that used the folder would.
  const auto use_the_copy = [&] {
    for (const auto& [name, content] : files_in(fresh)) {
      if (old_set.contains(name)) put(fresh / name, "used " + name);
    }
  };
  // The previous product's refresh token cannot be copied (a folder in its place), so a copy
  // that needs it fails; `mend` puts it back.
  const auto break_token = [&] {
    fs::remove(legacy / "refresh-token");
    fs::create_directory(legacy / "refresh-token");
  };
  const auto mend_token = [&](const Files& set) {
    fs::remove(legacy / "refresh-token");
    put(legacy / "refresh-token", set.at("refresh-token"));
  };

  struct Event {
    std::string name;
    std::function<void()> happen;  // between the cut and the next start
    int failing_starts = 0;        // starts that must fall back after it
    std::function<void()> mend;    // before the start after those
    std::function<Files(const Files& left)>
        end;  // the new folder in the end, from what the cut left
  };
  const auto copied_files_of = [&](const Files& left) {
    Files kept;
    for (const auto& [name, content] : left) {
      if (old_set.contains(name)) kept.emplace(name, content);
    }
    return kept;
  };
  const Event events[] = {
      {"the original unchanged", [] {}, 0, nullptr, [&](const Files&) { return old_set; }},
      {"the original changed (a rotated token, a re-enrolment)", [&] { put_set(new_set); }, 0,
       nullptr, [&](const Files&) { return new_set; }},
      {"the original gone", [&] { testing::remove_tree(legacy); }, 0, nullptr, copied_files_of},
      {"the original changed and the copy failing once",
       [&] {
         put_set(new_set);
         break_token();
       },
       1, [&] { mend_token(new_set); }, [&](const Files&) { return new_set; }},
      {"the copy used and finishing it failing twice",
       [&] {
         use_the_copy();
         break_token();
       },
       2, [&] { mend_token(old_set); },
       [&](const Files& left) {
         Files end = old_set;
         for (const auto& [name, content] : copied_files_of(left)) end[name] = "used " + name;
         return end;
       }},
  };
  // The cuts, and whether a start that needs the previous product's refresh token must copy it.
  const struct {
    std::string point;
    bool copies_the_token;
  } cuts[] = {
      {"record", true},
      {"in-place:device-key.json", true},
      {"copying:refresh-token", true},
      {"in-place:refresh-token", false},
      {"copying:policy.json", false},
      {"flushed", false},
  };

  for (const auto& cut : cuts) {
    for (const auto& event : events) {
      SCOPED_TRACE("cut at " + cut.point + ", then " + event.name);
      testing::TempDir dir;
      fresh = dir / "NURV";
      legacy = dir / "Tarnek";
      put_legacy_session();
      cut_at(cut.point);
      const Files left = files_in(fresh);
      event.happen();
      // A used copy that holds the token needs no copy of it: the finish does not fail.
      const bool token_needed = cut.copies_the_token || event.failing_starts < 2;
      const int failing = token_needed ? event.failing_starts : 0;
      if (cut.point == "record" && event.failing_starts == 2) continue;  // nothing to use

      for (int start = 0; start < failing; ++start) {
        SCOPED_TRACE("start " + std::to_string(start + 1) + ", which must fall back");
        expect_fallback_losing_nothing([&] { return resolve_data_dir_from(fresh, legacy); });
      }
      if (event.mend) event.mend();
      const Files legacy_before = files_in(legacy);
      const auto last = resolve_data_dir_from(fresh, legacy);
      EXPECT_EQ(last.path, fresh);
      EXPECT_FALSE(last.legacy_fallback);
      EXPECT_FALSE(last.warning) << *last.warning;
      EXPECT_EQ(files_in(fresh), event.end(left));
      EXPECT_EQ(files_in(legacy), legacy_before) << "the previous product's folder was written";
    }
  }
}

// Each cut, then each original unchanged, changed or gone, in every mix, with the copy used since
// or not. The next start uses a folder whose key and token were side by side in the previous
// product's folder at one moment (the copy as it was made, or that folder as it is now), or it
// falls back with the warning, deleting nothing that is the only one of its kind.
TEST_F(MigrationCutOff, EachMixOfChangedAndGoneOriginalsBetweenStarts) {
  using Files = std::map<std::string, std::string>;
  enum class Original { unchanged, changed, gone };
  const std::string key = "device-key.json";
  const std::string token = "refresh-token";
  const std::pair<Original, std::string> originals[] = {
      {Original::unchanged, "unchanged"}, {Original::changed, "changed"}, {Original::gone, "gone"}};
  const auto credentials_of = [&](const Files& files) {
    Files pair;
    for (const auto& name : {key, token}) {
      if (files.contains(name)) pair.emplace(name, files.at(name));
    }
    return pair;
  };
  // Whether the pair holds nothing but files of the set, each as the set has it.
  const auto from = [&](const Files& pair, const Files& set) {
    return std::ranges::all_of(pair, [&](const auto& file) {
      return set.contains(file.first) && set.at(file.first) == file.second;
    });
  };

  for (const std::string point : {"record", "in-place:device-key.json", "copying:refresh-token",
                                  "in-place:refresh-token", "copying:policy.json", "flushed"}) {
    testing::TempDir cut;
    fresh = cut / "NURV";
    legacy = cut / "Tarnek";
    put_legacy_session();
    cut_at(point);
    const Files at_the_cut = files_in(legacy);
    const Files copied = credentials_of(files_in(fresh));
    for (const auto& [key_original, key_event] : originals) {
      for (const auto& [token_original, token_event] : originals) {
        for (const bool used : {false, true}) {
          if (used && copied.empty()) continue;  // nothing to use
          SCOPED_TRACE("cut at " + point + ", then the key " + key_event + ", the token " +
                       token_event + (used ? ", the copy used" : ""));
          testing::TempDir dir;
          fresh = dir / "NURV";
          legacy = dir / "Tarnek";
          fs::copy(cut / "NURV", fresh, fs::copy_options::recursive);
          fs::copy(cut / "Tarnek", legacy, fs::copy_options::recursive);
          Files copy = at_the_cut;  // the set the copy was made from, as the copy holds it now
          if (used) {
            for (const auto& [name, content] : copied) {
              put(fresh / name, "used " + name);
              copy[name] = "used " + name;
            }
          }
          for (const auto& [name, change] :
               {std::pair{key, key_original}, {token, token_original}}) {
            if (change == Original::changed) put(legacy / name, "new " + name);
            if (change == Original::gone) fs::remove(legacy / name);
          }
          const Files now = files_in(legacy);
          const Files left = files_in(fresh);

          // The copy stays whole when it was used or an original of it went; a credential it
          // lacks may then join it only as it was when the copy was made.
          const auto original_of = [&](const std::string& name) {
            return name == key ? key_original : token_original;
          };
          const bool kept = used || std::ranges::any_of(copied, [&](const auto& file) {
                              return original_of(file.first) == Original::gone;
                            });
          const bool lacks_a_changed_one =
              std::ranges::any_of(std::vector{key, token}, [&](const std::string& name) {
                return !copied.contains(name) && original_of(name) == Original::changed;
              });
          if (kept && lacks_a_changed_one) {
            expect_fallback_losing_nothing([&] { return resolve_data_dir_from(fresh, legacy); });
            continue;
          }
          const auto next = resolve_data_dir_from(fresh, legacy);
          EXPECT_EQ(next.path, fresh);
          EXPECT_FALSE(next.warning) << *next.warning;
          const Files in_use = files_in(fresh);
          const Files pair = credentials_of(in_use);
          EXPECT_TRUE(from(pair, copy) || from(pair, now))
              << "the key and the token come from two moments: "
              << (pair.contains(key) ? pair.at(key) : "no key") << ", "
              << (pair.contains(token) ? pair.at(token) : "no token");
          Files expected = now;
          if (kept) {
            for (const auto& [name, content] : left) {
              if (!name.ends_with(".tmp-*") && name != kCopyRecordName) expected[name] = content;
            }
          }
          EXPECT_EQ(in_use, expected);
          EXPECT_EQ(files_in(legacy), now) << "the previous product's folder was written";
        }
      }
    }
  }
}

// A copy that cannot be undone (Windows: the file is held open; Linux: it is made immutable)
// keeps its record, and the program runs on the previous product's folder. A revoke meanwhile
// takes the copy with the previous product's credentials, so no later start brings it back.
TEST_F(MigrationCutOff, AnUndoThatFailsFallsBackAndARevokeMeanwhileTakesTheCopy) {
  for (const bool revoke : {false, true}) {
    SCOPED_TRACE(revoke ? "revoked during the fall-back" : "not revoked");
    testing::TempDir dir;
    fresh = dir / "NURV";
    legacy = dir / "Tarnek";
    put_legacy_session();
    cut_at("in-place:refresh-token");
    {
      testing::Undeletable stuck({fresh / "device-key.json"});
      if (!stuck.held()) GTEST_SKIP() << "no way to make a file undeletable here";
      expect_fallback_losing_nothing([&] { return resolve_data_dir_from(fresh, legacy); });
      EXPECT_EQ(get(fresh / "device-key.json"), "old key");
      EXPECT_TRUE(fs::exists(fresh / kCopyRecordName));
    }
    if (!revoke) {
      expect_whole_copy(resolve_data_dir_from(fresh, legacy));
      continue;
    }
    testing_support::LoopbackServer worker("HTTP/1.1 200 OK\r\n\r\n{\"revoked\":true}");
    const auto revoked = revoke_worker(
        legacy, worker.port(), "tok", std::chrono::seconds(20), [] {}, fresh);
    EXPECT_TRUE(revoked) << revoked.error().message;
    const auto next = resolve_data_dir_from(fresh, legacy);
    EXPECT_EQ(next.path, fresh);
    EXPECT_FALSE(next.warning);
    EXPECT_EQ(names_in(fresh), std::vector<std::string>{"policy.json"})
        << "a revoked credential came back";
  }
}

// A revoke during the fall-back that cannot remove the copy (the copied key held open on Windows,
// immutable on Linux) keeps the copy's record: no later start uses the copy. A start while the
// cause lasts falls back with the warning; the first start after it removes the copy, as the
// revoke would have.
TEST_F(MigrationCutOff, ACopyThatARevokeCouldNotRemoveIsNeverUsed) {
  put_legacy_session();
  cut_at("in-place:refresh-token");
  testing_support::LoopbackServer worker("HTTP/1.1 200 OK\r\n\r\n{\"revoked\":true}");
  {
    testing::Undeletable stuck({fresh / "device-key.json"});
    if (!stuck.held() || !stuck.files_only()) {
      GTEST_SKIP() << "no way to make a file alone undeletable here";
    }
    expect_fallback_losing_nothing([&] { return resolve_data_dir_from(fresh, legacy); });
    const auto revoked = revoke_worker(
        legacy, worker.port(), "tok", std::chrono::seconds(20), [] {}, fresh);
    ASSERT_FALSE(revoked);
    EXPECT_EQ(revoked.error().kind, RevokeErrorKind::Credentials);
    EXPECT_TRUE(fs::exists(fresh / kCopyRecordName)) << "the record went, the copied key stayed";
    EXPECT_EQ(names_in(legacy), std::vector<std::string>{"policy.json"});

    SCOPED_TRACE("a start while the copied key cannot be removed");
    const auto held = resolve_data_dir_from(fresh, legacy);
    EXPECT_EQ(held.path, legacy);
    EXPECT_TRUE(held.legacy_fallback);
    ASSERT_TRUE(held.warning);
    EXPECT_TRUE(held.warning->starts_with("NURV could not copy the Tarnek wallet"))
        << *held.warning;
    EXPECT_NE(held.warning->find("(cannot remove " + (fresh / "device-key.json").string() + ": "),
              std::string::npos)
        << *held.warning;
    EXPECT_EQ(get(fresh / "device-key.json"), "old key");
    EXPECT_TRUE(fs::exists(fresh / kCopyRecordName));
    EXPECT_EQ(names_in(legacy), std::vector<std::string>{"policy.json"});
  }
  SCOPED_TRACE("the first start once it can be removed");
  const auto next = resolve_data_dir_from(fresh, legacy);
  EXPECT_EQ(next.path, fresh);
  EXPECT_FALSE(next.warning) << *next.warning;
  EXPECT_EQ(names_in(fresh), std::vector<std::string>{"policy.json"})
      << "a revoked credential came back";
  EXPECT_EQ(names_in(legacy), std::vector<std::string>{"policy.json"});
}

// A copy that is its own original, or that is reached through a link, is never removed, and an
// original that is a link is not taken for gone: the start falls back with the warning and
// deletes nothing. Links that this system cannot make (Windows without the privilege, Wine) leave
// their rows out.
TEST_F(MigrationCutOff, ACopyThatIsItsOwnOriginalIsNeverRemoved) {
  const auto made = [](std::error_code ec) { return !ec; };
  const struct {
    std::string name;
    std::function<bool(const fs::path& fresh, const fs::path& legacy)> link;
  } cases[] = {
      {"the original a hard link to the copy",
       [&](const fs::path& fresh, const fs::path& legacy) {
         std::error_code ec;
         fs::remove(legacy / "device-key.json");
         fs::create_hard_link(fresh / "device-key.json", legacy / "device-key.json", ec);
         return made(ec);
       }},
      {"the original a link to the copy",
       [&](const fs::path& fresh, const fs::path& legacy) {
         std::error_code ec;
         fs::remove(legacy / "device-key.json");
         fs::create_symlink(fresh / "device-key.json", legacy / "device-key.json", ec);
         return made(ec);
       }},
      {"the previous product's folder a link to the new folder",
       [&](const fs::path& fresh, const fs::path& legacy) {
         std::error_code ec;
         testing::remove_tree(legacy);
         fs::create_directory_symlink(fresh, legacy, ec);
         return made(ec);
       }},
      {"the copy a link to a file like it",
       [&](const fs::path& fresh, const fs::path& legacy) {
         std::error_code ec;
         put(legacy.parent_path() / "elsewhere", "old key");
         fs::remove(fresh / "device-key.json");
         fs::create_symlink(legacy.parent_path() / "elsewhere", fresh / "device-key.json", ec);
         return made(ec);
       }},
      {"the copy a link to an unrelated file",
       [&](const fs::path& fresh, const fs::path& legacy) {
         std::error_code ec;
         put(legacy.parent_path() / "unrelated", "another key");
         fs::remove(fresh / "device-key.json");
         fs::create_symlink(legacy.parent_path() / "unrelated", fresh / "device-key.json", ec);
         return made(ec);
       }},
      {"the original a link to an unrelated file",
       [&](const fs::path&, const fs::path& legacy) {
         std::error_code ec;
         put(legacy.parent_path() / "unrelated", "another key");
         fs::remove(legacy / "device-key.json");
         fs::create_symlink(legacy.parent_path() / "unrelated", legacy / "device-key.json", ec);
         return made(ec);
       }},
  };
  int rows = 0;
  for (const auto& c : cases) {
    for (const std::string point : {"in-place:device-key.json", "flushed"}) {
      SCOPED_TRACE("cut at " + point + ", then " + c.name);
      testing::TempDir dir;
      fresh = dir / "NURV";
      legacy = dir / "Tarnek";
      put_legacy_session();
      cut_at(point);
      if (!c.link(fresh, legacy)) continue;
      ++rows;
      const auto before = names_in(fresh);
      const std::string copy = get(fresh / "device-key.json");
      const std::string original = get(legacy / "device-key.json");
      expect_fallback_losing_nothing([&] { return resolve_data_dir_from(fresh, legacy); });
      EXPECT_EQ(names_in(fresh), before);
      EXPECT_EQ(get(fresh / "device-key.json"), copy);
      EXPECT_EQ(get(legacy / "device-key.json"), original);
    }
  }
  if (rows == 0) GTEST_SKIP() << "no links can be made here";
}

// Records of an earlier version name the files only, without what they were copied as. A file
// that is still exactly its original is taken for the copy (and copied again); any other file is
// taken for used and kept, as that version took it, so the only copy of a file is never lost.
TEST_F(MigrationCutOff, ARecordWithoutDigestsIsSettledAsBefore) {
  const struct {
    std::string event;
    std::function<void()> happen;
    std::map<std::string, std::string> end;
  } cases[] = {
      {"the original unchanged",
       [] {},
       {{"device-key.json", "old key"},
        {"policy.json", "old policy"},
        {"refresh-token", "old token, long enough to be cut in two"}}},
      {"the original changed",
       [&] { put(legacy / "device-key.json", "new key"); },
       {{"device-key.json", "old key"},
        {"policy.json", "old policy"},
        {"refresh-token", "old token, long enough to be cut in two"}}},
      {"the original gone",
       [&] { testing::remove_tree(legacy); },
       {{"device-key.json", "old key"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    testing::TempDir dir;
    fresh = dir / "NURV";
    legacy = dir / "Tarnek";
    put_legacy_session();
    put(fresh / kCopyRecordName, "device-key.json\nrefresh-token\npolicy.json\n");
    put(fresh / "device-key.json", "old key");
    c.happen();

    const auto next = resolve_data_dir_from(fresh, legacy);
    EXPECT_EQ(next.path, fresh);
    EXPECT_FALSE(next.warning) << *next.warning;
    EXPECT_EQ(files_in(fresh), c.end);
  }
}

TEST_F(MigrationCutOff, FilesThatWereThereBeforeAreNeverTouched) {
  put_legacy_session();
  put(fresh / "policy.json", "old policy");  // the same content as the previous product's
  const auto long_ago = fs::last_write_time(fresh / "policy.json") - 24h;
  fs::last_write_time(fresh / "policy.json", long_ago);
  cut_at("flushed");

  expect_whole_copy(resolve_data_dir_from(fresh, legacy));
  EXPECT_EQ(fs::last_write_time(fresh / "policy.json"), long_ago) << "removed and copied again";
}

TEST_F(MigrationCutOff, AFolderUsedSinceIsFinishedNotUndone) {
  // A start of an older version took the cut-off copy as the wallet, and its worker replaced
  // the refresh token.
  put_legacy_session();
  cut_at("in-place:refresh-token");
  put(fresh / "refresh-token", "new token");

  const auto next = resolve_data_dir_from(fresh, legacy);
  EXPECT_EQ(next.path, fresh);
  EXPECT_FALSE(next.warning);
  EXPECT_EQ(names_in(fresh), whole);
  EXPECT_EQ(get(fresh / "device-key.json"), "old key");
  EXPECT_EQ(get(fresh / "refresh-token"), "new token");
  EXPECT_EQ(get(fresh / "policy.json"), "old policy");
}

TEST_F(MigrationCutOff, ACopyWhoseOriginalsAreGoneIsKept) {
  put_legacy_session();
  cut_at("in-place:device-key.json");
  testing::remove_tree(legacy);  // the previous product was uninstalled meanwhile

  const auto next = resolve_data_dir_from(fresh, legacy);
  EXPECT_EQ(next.path, fresh);
  EXPECT_FALSE(next.warning);
  EXPECT_EQ(names_in(fresh), std::vector<std::string>{"device-key.json"});
  EXPECT_EQ(get(fresh / "device-key.json"), "old key");
}

TEST_F(MigrationCutOff, ACopyThatCannotBeSettledFallsBackUntilItCan) {
  put_legacy_session();
  cut_at("in-place:refresh-token");
  fs::remove(legacy / "refresh-token");
  fs::create_directory(legacy / "refresh-token");  // cannot be read to compare with the copy

  const auto next = resolve_data_dir_from(fresh, legacy);
  EXPECT_EQ(next.path, legacy);
  EXPECT_TRUE(next.legacy_fallback);
  ASSERT_TRUE(next.warning);
  EXPECT_NE(next.warning->find("(cannot read " + (legacy / "refresh-token").string() + ": "),
            std::string::npos)
      << *next.warning;
  EXPECT_EQ(names_in(fresh),
            (std::vector<std::string>{"device-key.json", kCopyRecordName, "refresh-token"}));

  fs::remove(legacy / "refresh-token");
  put(legacy / "refresh-token", "old token, long enough to be cut in two");
  expect_whole_copy(resolve_data_dir_from(fresh, legacy));
}

#ifndef _WIN32
TEST_F(MigrationCutOff, KilledWhileCopyingTheSecondCredential) {
  // The start dies by a signal (its limit on a file's size reached) half way through writing the
  // copy of the previous product's refresh token.
  const std::string token = "old token " + std::string(3000, 't');
  put(legacy / "device-key.json", "old key");
  put(legacy / "policy.json", "old policy");
  put(legacy / "refresh-token", token);
  auto process = start(fresh, legacy, "file-size-limit:1024");
  EXPECT_EQ(exit_status(process, "the start that dies half way"), 128 + SIGXFSZ);
  EXPECT_EQ(names_in(fresh),
            (std::vector<std::string>{"device-key.json", kCopyRecordName, "refresh-token.tmp-*"}));
  EXPECT_EQ(files_in(fresh)["refresh-token.tmp-*"], token.substr(0, 1024))
      << "the copy never wrote part of the refresh token";

  const auto next = resolve_data_dir_from(fresh, legacy);
  EXPECT_EQ(next.path, fresh);
  EXPECT_FALSE(next.warning);
  EXPECT_EQ(names_in(fresh), whole);
  EXPECT_EQ(get(fresh / "refresh-token"), token);
  EXPECT_EQ(get(fresh / "policy.json"), "old policy");
}

// A pipe (or any other entry that is not a file) in the previous product's folder is no file to
// copy: the start falls back at once with the warning, without waiting for a writer.
TEST_F(MigrationCutOff, AnOriginalThatIsAPipeFallsBackAtOnce) {
  put(legacy / "device-key.json", "old key");
  put(legacy / "policy.json", "old policy");
  const fs::path token = legacy / "refresh-token";
  ASSERT_EQ(::mkfifo(token.c_str(), 0600), 0);
  auto process = start(fresh, legacy, "");
  if (exit_status(process, "the start with a pipe for the refresh token", 20s) != 0) return;
  const auto next = resolve_data_dir_from(fresh, legacy);
  EXPECT_TRUE(next.legacy_fallback);
  ASSERT_TRUE(next.warning);
  EXPECT_NE(next.warning->find("(cannot copy " + token.string() + " to " +
                               (fresh / "refresh-token").string() + ": not a regular file)"),
            std::string::npos)
      << *next.warning;
  EXPECT_EQ(names_in(fresh), std::vector<std::string>{});
}
#endif

}  // namespace
}  // namespace nurv::paths
