#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "supervisor/launch_log.hpp"

namespace nurv {
namespace {

// What read_lines hands on for bytes written into a pipe at once and then closed. Marks: a
// leading "!" for text that was not valid UTF-8, "~" for a piece of an overlong line, and a
// trailing "+" when more of the line follows.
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
      reader,
      [&](const OutputLine& line) {
        lines.push_back(std::string(line.valid_utf8 ? "" : "!") + (line.whole_line ? "" : "~") +
                        std::string(line.text) + (line.ends_line ? "" : "+"));
      },
      longest_held);
  writer.join();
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
      // Only what is held without a line feed is bounded.
      {"0123456789\nnext\n", {"0123456789", "next"}},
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

}  // namespace
}  // namespace nurv
