#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/idle.hpp"
#include "support/private_display.hpp"
#include "test_os.hpp"

namespace nurv::platform {
namespace {

TEST(IdleTicks, DifferenceSurvivesTheCounterWrapping) {
  EXPECT_EQ(tick_difference(200, 0xFFFFFFFFu - 295), 496u);  // 296 ticks before the wrap
  EXPECT_EQ(tick_difference(1000, 400), 600u);
  EXPECT_EQ(tick_difference(5, 5), 0u);
}

#ifdef _WIN32
// Two readings 2 s apart: with no input between them, the second is at least the first plus
// those 2 s, less the tick counter's granularity (a generous half second here); a slow machine
// only widens the gap. Nothing gives input under Wine. On a desktop someone may move the mouse
// meanwhile, and then the second reading is small and tells nothing.
TEST(IdleMillis, ReadsTheTimeSinceTheLastInput) {
  const auto first = idle_millis();
  const auto after_first = std::chrono::steady_clock::now();
  ASSERT_TRUE(first);
  std::this_thread::sleep_until(after_first + std::chrono::seconds(2));
  const auto second = idle_millis();
  ASSERT_TRUE(second);
  const std::uint64_t at_least = std::uint64_t{*first} + 1500;
  if (*second < at_least && !nurv::test::os::under_wine()) {
    GTEST_SKIP() << "input arrived between the two readings";
  }
  EXPECT_GE(*second, at_least) << "first reading " << *first << " ms, 2 s before";
}
#else
// Sets DISPLAY for one test and restores it afterwards.
class DisplayVariable {
 public:
  explicit DisplayVariable(const char* value) {
    if (const char* old = std::getenv("DISPLAY")) saved_ = old;
    if (value) {
      ::setenv("DISPLAY", value, 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  ~DisplayVariable() {
    if (saved_) {
      ::setenv("DISPLAY", saved_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(IdleMillis, UnknownWithoutADisplay) {
  {
    DisplayVariable display(nullptr);
    EXPECT_FALSE(idle_millis());
  }
  {
    DisplayVariable display("");
    EXPECT_FALSE(idle_millis());
  }
  {
    DisplayVariable display(":9876");  // no server there
    EXPECT_FALSE(idle_millis());
  }
}

TEST(IdleMillis, ADisplayThatNeverAnswersIsUnknownWithoutHanging) {
  // A TCP "X server" that accepts connections into its backlog but never answers.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  int display_number = -1;
  for (int n = 500; n < 560 && display_number < 0; ++n) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(6000 + n));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      display_number = n;
    }
  }
  ASSERT_GE(display_number, 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  {
    DisplayVariable display(("127.0.0.1:" + std::to_string(display_number)).c_str());
    EXPECT_FALSE(idle_millis());
    EXPECT_FALSE(idle_millis());  // the stuck query is not repeated
  }
  ::close(listener);  // the stuck query's connection is reset and its thread ends
}

// Left alone for 3 s after it accepted clients, the display reads at least 2 s of idle time: a
// lower bound that a slow machine only makes easier to meet, as any delay adds idle time. The
// margin of a second covers the clocks' granularity many times over.
TEST(IdleMillis, ReadsTheIdleTimeOfARealDisplay) {
  if (!testing::PrivateDisplay::available()) GTEST_SKIP() << "Xvfb is not installed";
  testing::PrivateDisplay server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  DisplayVariable display(server.name().c_str());
  std::this_thread::sleep_until(server.ready() + std::chrono::seconds(3));
  std::optional<std::uint32_t> idle;
  // Generous: an earlier stuck query may still end.
  for (int attempt = 0; attempt < 200 && !idle; ++attempt) {
    idle = idle_millis();
    if (!idle) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto since_start = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - server.started());
  ASSERT_TRUE(idle) << "no idle time within 20 s";
  EXPECT_GE(*idle, 2000u) << "idle for 3 s";
  // Nothing has touched the display since it started.
  EXPECT_LE(*idle, since_start.count());
}
#endif

}  // namespace
}  // namespace nurv::platform
