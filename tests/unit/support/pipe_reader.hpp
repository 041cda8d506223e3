#pragma once
// Reads a child's pipe beside the test, so that the test can wait for it with a time limit.

#include <array>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "platform/process.hpp"

namespace nurv::testing {

// Reads `pipe` on a thread of its own up to its end, or up to its first line end (not kept) when
// `line`; the future gives the text. The thread holds the pipe until its read ends, at the latest
// when the writer ends, so a test that stops waiting leaves nothing dangling.
inline std::future<std::string> read_in_background(std::shared_ptr<platform::PipeEnd> pipe,
                                                   bool line = false) {
  auto text = std::make_shared<std::promise<std::string>>();
  auto future = text->get_future();
  std::thread([pipe = std::move(pipe), line, text] {
    std::string out;
    std::array<char, 4096> buffer;
    while (pipe) {
      auto got = pipe->read(std::span<char>(buffer.data(), line ? 1 : buffer.size()));
      if (!got || *got == 0 || (line && buffer[0] == '\n')) break;
      out.append(buffer.data(), *got);
    }
    text->set_value(std::move(out));
  }).detach();
  return future;
}

}  // namespace nurv::testing
