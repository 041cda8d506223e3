#ifdef _WIN32
#include <winsock2.h>  // the test helpers' sockets want it before windows.h

#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "supervisor/launch_log.hpp"
#include "supervisor_fixture.hpp"
#include "support/temp_dir.hpp"

namespace nurv {
namespace {

// A line as the tests below write it down. Marks: a leading "!" for text that was not valid
// UTF-8, "~" for a piece of an overlong line, and a trailing "+" when more of the line follows.
std::string marked(const OutputLine& line) {
  return std::string(line.valid_utf8 ? "" : "!") + (line.whole_line ? "" : "~") +
         std::string(line.text) + (line.ends_line ? "" : "+");
}

// What read_lines hands on for bytes written into a pipe at once and then closed.
std::vector<std::string> lines_of(const std::string& bytes,
                                  std::size_t longest_held = kLongestHeldLine) {
#ifdef _WIN32
  HANDLE read_end = nullptr, write_end = nullptr;
  EXPECT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  const std::intptr_t fds[2] = {reinterpret_cast<std::intptr_t>(read_end),
                                reinterpret_cast<std::intptr_t>(write_end)};
#else
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
#endif
  platform::PipeEnd reader(fds[0]);
  std::thread writer([&] {
    platform::PipeEnd end(fds[1]);
    (void)end.write_all(bytes);
  });
  std::vector<std::string> lines;
  read_lines(
      reader, [&](const OutputLine& line) { lines.push_back(marked(line)); }, longest_held);
  writer.join();
  return lines;
}

// What a LineSplitter hands on for `bytes` fed in chunks that end at the offsets `ends`
// (ascending), then the rest, then the end of the stream.
std::vector<std::string> split(std::string_view bytes, const std::vector<std::size_t>& ends,
                               std::size_t longest_held) {
  std::vector<std::string> lines;
  LineSplitter splitter([&](const OutputLine& line) { lines.push_back(marked(line)); },
                        longest_held);
  std::size_t at = 0;
  for (std::size_t end : ends) {
    splitter.feed(bytes.substr(at, end - at));
    at = end;
  }
  splitter.feed(bytes.substr(at));
  splitter.finish();
  return lines;
}

TEST(ReadLinesTest, SplitsLinesAsTheLogRecordsThem) {
  const std::string long_line(20000, 'x');  // longer than the 8 KiB buffer
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one\ntwo\n", {"one", "two"}},
      {"crlf\r\nnext\r\n", {"crlf", "next"}},
      {"two cr\r\r\n", {"two cr\r"}},  // only one carriage return is dropped
      {"lone\rcr\n", {"lone\rcr"}},
      {"\n\n", {"", ""}},
      {"no newline at the end", {"no newline at the end"}},
      {"last\r", {"last\r"}},  // no line feed, so the carriage return stays
      {long_line + "\nafter\n", {long_line, "after"}},
      {"caf\xc3\xa9 \xe2\x82\xac\n", {"caf\xc3\xa9 \xe2\x82\xac"}},
      // A line that is not UTF-8 comes with U+FFFD for each ill-formed sequence, flagged, and
      // the reading goes on.
      {"before\nbad \xff\xfe\nTARNEK_STATUS_PORT=80\n",
       {"before", "!bad \xEF\xBF\xBD\xEF\xBF\xBD", "TARNEK_STATUS_PORT=80"}},
      {"truncated \xe2\x82", {"!truncated \xEF\xBF\xBD"}},
      {"overlong \xc0\xaf\nx\n", {"!overlong \xEF\xBF\xBD\xEF\xBF\xBD", "x"}},
      {"cr after bad \xff\r\n", {"!cr after bad \xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines_of(c.bytes), c.lines) << c.bytes.substr(0, 40);
  }
}

TEST(ReadLinesTest, ALineLongerThanTheReaderHoldsGoesOnInPieces) {
  const std::string ff(3, '\xff');
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"0123456789abcdef", {"~01234567+", "~89abcdef"}},
      // Also a line whose line feed is already there.
      {"0123456789\nnext\n", {"~01234567+", "~89", "next"}},
      // A cut goes before a UTF-8 sequence or a carriage return, not through or after it.
      {"aaaaaa\xe2\x82\xac"
       "bb",
       {"~aaaaaa+",
        "~\xe2\x82\xac"
        "bb"}},
      {"aaaaaaa\rbb", {"~aaaaaaa+", "~\rbb"}},
      {ff + ff + ff,
       {"!~" + replacement + replacement + replacement + replacement + replacement + replacement +
            replacement + replacement + "+",
        "!~" + replacement}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines_of(c.bytes, 8), c.lines) << c.bytes;
  }
}

TEST(ReadLinesTest, TheSameBytesGiveTheSameLinesHoweverTheyArrive) {
  const std::string emoji = "\xf0\x9f\x98\x80";
  const std::string e_acute = "\xc3\xa9";
  const std::string euro = "\xe2\x82\xac";
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"01234567\n", {"01234567"}},
      {"012345678\n", {"~01234567+", "~8"}},
      {"0123456789\nnext\n", {"~01234567+", "~89", "next"}},
      {"0123456789abcdefghi\n", {"~01234567+", "~89abcdef+", "~ghi"}},
      {"0123456789", {"~01234567+", "~89"}},
      // A carriage return before the line feed is not part of the line's text.
      {"01234567\r\n", {"01234567"}},
      {"01234567\r", {"~01234567+", "~\r"}},
      {"01234567\rx\n", {"~01234567+", "~\rx"}},
      {"0123456\rxy\n", {"~0123456+", "~\rxy"}},
      // A cut goes before a sequence that the next piece may still finish, never after a
      // whole character, whatever stray continuation bytes follow it.
      {"aaaaaa" + euro + "bb\n", {"~aaaaaa+", "~" + euro + "bb"}},
      {"aaaaaaa" + emoji + "\n", {"~aaaaaaa+", "~" + emoji}},
      {"aaaa" + emoji + "\x80" + "b\n", {"~aaaa" + emoji + "+", "!~" + replacement + "b"}},
      {"aaaa" + e_acute + "\x80\x80\x80\n",
       {"!~aaaa" + e_acute + replacement + replacement + "+", "!~" + replacement}},
      {"aaaa" + euro + "\x80\x80\n", {"!~aaaa" + euro + replacement + "+", "!~" + replacement}},
      // An unfinished sequence that cannot be whole stays one U+FFFD.
      {"aaaaaa\xe2\x82xyz\n", {"~aaaaaa+", "!~" + replacement + "xyz"}},
  };
  for (const auto& c : cases) {
    const std::string_view bytes = c.bytes;
    // All at once, byte by byte, and in three chunks split at every two offsets.
    std::vector<std::vector<std::size_t>> chunkings = {{}, {}};
    for (std::size_t i = 1; i < bytes.size(); ++i) chunkings[1].push_back(i);
    for (std::size_t first = 0; first <= bytes.size(); ++first) {
      for (std::size_t second = first; second <= bytes.size(); ++second) {
        chunkings.push_back({first, second});
      }
    }
    for (const auto& ends : chunkings) {
      const auto lines = split(bytes, ends, 8);
      if (lines == c.lines) continue;
      EXPECT_EQ(lines, c.lines) << ::testing::PrintToString(c.bytes) << " in chunks ending at "
                                << ::testing::PrintToString(ends);
      break;  // one chunking that differs is enough to show
    }
  }
}

TEST(ReadLinesTest, APortLinePaddedPastTheLimitIsCutWhereverItsFirstChunkEnds) {
  // Only a line handed on whole can announce the port.
  std::string line = "TARNEK_STATUS_PORT=4242";
  line.resize(kLongestHeldLine + 8000, ' ');
  const std::vector<std::string> pieces = {"~" + line.substr(0, kLongestHeldLine) + "+",
                                           "~" + line.substr(kLongestHeldLine)};
  line += "\n";
  for (std::size_t first : {kLongestHeldLine - 1, kLongestHeldLine, kLongestHeldLine + 1,
                            kLongestHeldLine + 2, line.size() - 1, line.size()}) {
    EXPECT_EQ(split(line, {first}, kLongestHeldLine), pieces) << first;
  }
}

TEST(ReadLinesTest, AVeryLongLineIsHeldInBoundedPiecesAndAllItsBytesGoOn) {
  std::string line(1 << 20, 'x');
  for (std::size_t i = 0; i < line.size(); i += 7) line[i] = 'y';
  std::string logged;
  std::vector<std::string> whole;
#ifdef _WIN32
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  const std::intptr_t fds[2] = {reinterpret_cast<std::intptr_t>(read_end),
                                reinterpret_cast<std::intptr_t>(write_end)};
#else
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
#endif
  platform::PipeEnd reader(fds[0]);
  std::thread writer([&] {
    platform::PipeEnd end(fds[1]);
    (void)end.write_all(line + "\nTARNEK_STATUS_PORT=80\n");
  });
  read_lines(reader, [&](const OutputLine& piece) {
    EXPECT_LE(piece.text.size(), kLongestHeldLine);
    logged += std::string(piece.text) + (piece.ends_line ? "\n" : "");
    if (piece.whole_line) whole.emplace_back(piece.text);
  });
  writer.join();
  EXPECT_EQ(logged, line + "\nTARNEK_STATUS_PORT=80\n");
  EXPECT_EQ(whole, std::vector<std::string>{"TARNEK_STATUS_PORT=80"});
}

// Both ends of a new pipe, the reading end first.
std::pair<platform::PipeEnd, platform::PipeEnd> make_pipe() {
#ifdef _WIN32
  HANDLE read_end = nullptr, write_end = nullptr;
  EXPECT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  return {platform::PipeEnd(reinterpret_cast<std::intptr_t>(read_end)),
          platform::PipeEnd(reinterpret_cast<std::intptr_t>(write_end))};
#else
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {platform::PipeEnd(fds[0]), platform::PipeEnd(fds[1])};
#endif
}

TEST(LaunchLogTest, EachPieceOfALongLineIsALogLineOfItsOwnSoTheOtherStreamNeverLandsInIt) {
  testing::TempDir dir;
  auto opened = platform::AppendFile::open(dir / "launch.log");
  ASSERT_TRUE(opened);
  auto log = std::make_shared<LaunchLog>(std::move(*opened));
  auto [out_read, out_write] = make_pipe();
  auto [err_read, err_write] = make_pipe();
  ASSERT_TRUE(start_log_reader(log, std::move(out_read)));
  ASSERT_TRUE(start_log_reader(log, std::move(err_read)));
  const auto logged = [&] { return testing::read_text(dir / "launch.log"); };

  // The other stream's line comes after the first piece of a long line and before its end.
  const std::string head(kLongestHeldLine, 'O');
  ASSERT_TRUE(out_write.write_all(head + "OOOO"));
  ASSERT_TRUE(testing::eventually([&] { return logged().size() >= head.size(); }));
  ASSERT_TRUE(err_write.write_all("STDERR LINE\n"));
  ASSERT_TRUE(testing::eventually([&] { return logged().ends_with("STDERR LINE\n"); }));
  ASSERT_TRUE(out_write.write_all("TAIL\n"));
  ASSERT_TRUE(testing::eventually([&] { return logged().ends_with("TAIL\n"); }));
  EXPECT_EQ(logged(), head + "\nSTDERR LINE\nOOOOTAIL\n");

  out_write.close();
  err_write.close();
  EXPECT_TRUE(testing::eventually([&] { return log.use_count() == 1; }));
}

}  // namespace
}  // namespace nurv
