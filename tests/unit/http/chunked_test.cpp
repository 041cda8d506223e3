/*
 * Runs decode_chunked over a table of HTTP chunked bodies. Each row gives the input and either the
 * joined data or the exact error text.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/chunked.hpp"

namespace nurv::http {
namespace {

struct ChunkedCase {
  const char* name;
  std::string body;
  // decoded is checked only when error is empty.
  std::string decoded;  // expected output when error is empty
  std::string error;
};

class DecodeChunked : public testing::TestWithParam<ChunkedCase> {};

TEST_P(DecodeChunked, DecodesOrFails) {
  const ChunkedCase& c = GetParam();
  const auto result = decode_chunked(c.body);
  if (c.error.empty()) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.decoded);
  } else {
    // The message is streamed only when the assertion fails, which is when a value exists, so
    // *result is never read on an error.
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error(), c.error);
  }
}

using namespace std::string_literals;

// Sizes are hex in either case and may carry a plus sign, leading zeros, surrounding white space
// (Unicode spaces included) and a ;extension; the size line must end in CRLF. The CRLF after the
// data is optional, and a zero size ends the body without reading anything after it. The size must
// fit 64 bits: sixteen f digits parse and then run out of data, while seventeen digits are
// invalid. The bad size is quoted in the error with quotes, backslashes and control bytes escaped.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeChunked,
    testing::Values(
        ChunkedCase{"one_chunk", "5\r\nhello\r\n0\r\n\r\n", "hello", ""},
        ChunkedCase{"extension_ignored", "5;name\r\nhello\r\n0\r\n\r\n", "hello", ""},
        ChunkedCase{"no_line_end_after_data", "5\r\nhello0\r\n\r\n", "hello", ""},
        ChunkedCase{"two_chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "abcde", ""},
        ChunkedCase{"hex_and_case", "A\r\n0123456789\r\na\r\nABCDEFGHIJ\r\n0\r\n",
                    "0123456789ABCDEFGHIJ", ""},
        ChunkedCase{"leading_plus_and_zeros", "+0005\r\nhello\r\n000\r\n", "hello", ""},
        ChunkedCase{"white_space_around_size", " \t5 ;x=y\r\nhello\r\n0\r\n", "hello", ""},
        ChunkedCase{"trailers_not_examined", "0\r\nX-Trailer: whatever\r\n", "", ""},
        ChunkedCase{"final_chunk_only", "0\r\n", "", ""},
        ChunkedCase{"data_may_hold_crlf", "4\r\n\r\n\r\n\r\n0\r\n\r\n", "\r\n\r\n", ""},
        ChunkedCase{"binary_data", "3\r\n\0\xff\x01\r\n0\r\n"s, "\0\xff\x01"s, ""},
        ChunkedCase{"truncated", "5\r\nhel", "", "chunked body is truncated"},
        ChunkedCase{"no_final_chunk", "5\r\nhello\r\n", "", "chunked body has no size line"},
        ChunkedCase{"one_byte_after_data", "5\r\nhello\r", "", "chunked body has no size line"},
        ChunkedCase{"nothing_after_data", "5\r\nhello", "", "chunked body has no size line"},
        ChunkedCase{"empty", "", "", "chunked body has no size line"},
        ChunkedCase{"one_byte", "0", "", "chunked body has no size line"},
        ChunkedCase{"no_crlf", "5\nhello\n0\n", "", "chunked body has no size line"},
        ChunkedCase{"bad_size", "zz\r\n", "", "invalid chunk size \"zz\""},
        ChunkedCase{"empty_size", "\r\n\r\n", "", "invalid chunk size \"\""},
        ChunkedCase{"lone_plus", "+\r\n", "", "invalid chunk size \"+\""},
        ChunkedCase{"minus", "-5\r\n", "", "invalid chunk size \"-5\""},
        ChunkedCase{"size_escaped", "\"a\\\x01\r\n", "", "invalid chunk size \"\\\"a\\\\\\u{1}\""},
        ChunkedCase{"largest_size_truncated", "ffffffffffffffff\r\nx", "",
                    "chunked body is truncated"},
        ChunkedCase{"size_overflow", "10000000000000000\r\n", "",
                    "invalid chunk size \"10000000000000000\""},
        ChunkedCase{"not_utf8", "5\xff\r\nhello\r\n0\r\n", "", "chunk size line is not ASCII"},
        ChunkedCase{"unicode_space_trimmed", "5\xe3\x80\x80\r\nhello\r\n0\r\n", "hello", ""}),
    [](const testing::TestParamInfo<ChunkedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nurv::http
