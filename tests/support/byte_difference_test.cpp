#include "tests/support/byte_difference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/same_bytes.h"

namespace korvanel::testing {
namespace {

TEST(ByteDifference, NamesTheFirstDifferenceAndShowsAWindowAroundIt) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  struct Row {
    std::string actual, expected, description;
  };
  const Row rows[] = {
      {"", "", ""},
      {alphabet, alphabet, ""},
      // In the middle: 16 bytes either side, both ends cut.
      {alphabet.substr(0, 30) + "!" + alphabet.substr(31), alphabet,
       "first difference at byte 30 (0x1E); sizes 62 and 62\n"
       "  actual:   ...opqrstuvwxyzABCD!FGHIJKLMNOPQRSTU...\n"
       "  expected: ...opqrstuvwxyzABCDEFGHIJKLMNOPQRSTU..."},
      // At the start, and at the last byte: no cut on the side that ends.
      {"Xbc", "abc",
       "first difference at byte 0 (0x0); sizes 3 and 3\n  actual:   Xbc\n  expected: abc"},
      {alphabet.substr(0, 61) + "?", alphabet,
       "first difference at byte 61 (0x3D); sizes 62 and 62\n"
       "  actual:   ...TUVWXYZ012345678?\n"
       "  expected: ...TUVWXYZ0123456789"},
      // One buffer the start of the other: the difference is where the shorter ends.
      {alphabet.substr(0, 40), alphabet,
       "first difference at byte 40 (0x28); sizes 40 and 62\n"
       "  actual:   ...yzABCDEFGHIJKLMN\n"
       "  expected: ...yzABCDEFGHIJKLMNOPQRSTUVWXYZ01234..."},
      {"", "a", "first difference at byte 0 (0x0); sizes 0 and 1\n  actual:   \n  expected: a"},
      // Bytes that are not printable, and the backslash, are escaped.
      {std::string("a\0\\", 3), std::string("a\xFF\\", 3),
       "first difference at byte 1 (0x1); sizes 3 and 3\n"
       "  actual:   a\\x00\\x5C\n"
       "  expected: a\\xFF\\x5C"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(escaped(row.actual) + " against " + escaped(row.expected));
    EXPECT_EQ(byte_difference(row.actual, row.expected), row.description);
  }
}

TEST(ByteDifference, StaysShortForBuffersOfMebibytes) {
  const std::string expected(16 << 20, 'x');
  for (const size_t at : {size_t(0), size_t(5 << 20), expected.size() - 1}) {
    SCOPED_TRACE(at);
    std::string actual = expected;
    actual[at] = char(actual[at] ^ 0x80);
    const std::string description = byte_difference(actual, expected);
    EXPECT_NE(description.find("first difference at byte " + std::to_string(at) + " "),
              std::string::npos)
        << description;
    EXPECT_LT(description.size(), 300u);
  }
  EXPECT_EQ(byte_difference(expected, expected), "");
}

TEST(SameBytes, FailsWithTheDifferenceAndPassesOnEqualBytes) {
  const std::vector<uint8_t> bytes = {'P', 'A', 'T', 'C', 'H'};
  EXPECT_SAME_BYTES(std::string("PATCH"), bytes);
  const ::testing::AssertionResult differing =
      same_bytes("shown", "wanted", std::string("PATCh"), bytes);
  EXPECT_FALSE(differing);
  EXPECT_STREQ(differing.message(),
               "shown is not wanted: first difference at byte 4 (0x4); sizes 5 and 5\n"
               "  actual:   PATCh\n  expected: PATCH");
}

}  // namespace
}  // namespace korvanel::testing
