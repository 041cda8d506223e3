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

// The lines read_lines gives for bytes written into a pipe and then closed; a line that was not
// valid UTF-8 is marked with a leading "!".
std::vector<std::string> lines_of(const std::string& bytes) {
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
  read_lines(reader, [&](const OutputLine& line) {
    lines.push_back((line.valid_utf8 ? "" : "!") + std::string(line.text));
  });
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

}  // namespace
}  // namespace nurv
