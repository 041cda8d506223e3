/*
 * Checks parse_status_port_line against a table of lines and the port, if any, that each should
 * give. An accepted line may have white space, Unicode included, around the line or after the
 * equals sign, one plus sign and leading zeros. The key must match exactly at the start. Zero,
 * values above 65535, a minus, more than one plus, hex, trailing text and overflowing digits give
 * no port.
 */
#include <gtest/gtest.h>

#include "supervisor/supervisor.hpp"

namespace nurv {
namespace {

TEST(PortLineTest, ParsesOnlyWellFormedPortLines) {
  struct Case {
    const char* line;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"TARNEK_STATUS_PORT=8080", 8080},
      {"  TARNEK_STATUS_PORT=8080 \t", 8080},
      {"TARNEK_STATUS_PORT=  8080", 8080},
      {"\u3000TARNEK_STATUS_PORT=8080\u2028", 8080},  // Unicode white space counts
      {"TARNEK_STATUS_PORT=+443", 443},
      {"TARNEK_STATUS_PORT=08080", 8080},
      {"TARNEK_STATUS_PORT=1", 1},
      {"TARNEK_STATUS_PORT=65535", 65535},
      {"TARNEK_STATUS_PORT=0", std::nullopt},
      {"TARNEK_STATUS_PORT=65536", std::nullopt},
      {"TARNEK_STATUS_PORT=-1", std::nullopt},
      {"TARNEK_STATUS_PORT=+", std::nullopt},
      {"TARNEK_STATUS_PORT=++1", std::nullopt},
      {"TARNEK_STATUS_PORT=", std::nullopt},
      {"TARNEK_STATUS_PORT=   ", std::nullopt},
      {"TARNEK_STATUS_PORT=80 81", std::nullopt},
      {"TARNEK_STATUS_PORT =8080", std::nullopt},
      {"tarnek_status_port=8080", std::nullopt},
      {"port TARNEK_STATUS_PORT=8080", std::nullopt},
      {"TARNEK_STATUS_PORT=80a", std::nullopt},
      {"TARNEK_STATUS_PORT=0x50", std::nullopt},
      {"TARNEK_STATUS_PORT=99999999999999999999", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_status_port_line(c.line), c.port) << '"' << c.line << '"';
  }
}

}  // namespace
}  // namespace nurv
