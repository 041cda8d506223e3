/*
 * Checks the JSON text of a core error: to_json writes only the keys code and message, in that
 * order, with no spaces, and escapes the message as JSON string content.
 */
#include <gtest/gtest.h>

#include "bridge/core_error.hpp"

namespace nurv::bridge {
namespace {

TEST(CoreErrorJson, WritesBothKeysInOrder) {
  EXPECT_EQ(to_json(make_core_error("LOG_READ", "cannot read the worker log: x")),
            R"({"code":"LOG_READ","message":"cannot read the worker log: x"})");
  // An empty message is still written as an empty string, not dropped or turned into null.
  EXPECT_EQ(to_json(make_core_error("NO_SESSION", "")), R"({"code":"NO_SESSION","message":""})");
}

TEST(CoreErrorJson, EscapesTheMessage) {
  EXPECT_EQ(to_json(make_core_error("X", "a \"quoted\"\nline \u00e9")),
            "{\"code\":\"X\",\"message\":\"a \\\"quoted\\\"\\nline \u00e9\"}");
  // Bytes that are not UTF-8 never break the answer.
  EXPECT_EQ(to_json(make_core_error("X", "bad \xff")),
            "{\"code\":\"X\",\"message\":\"bad \xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace nurv::bridge
