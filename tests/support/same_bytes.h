// GoogleTest checks that two buffers hold the same bytes, and that on a
// failure say where they first differ (byte_difference.h), never printing
// the buffers whole. For files and other large buffers:
//   EXPECT_SAME_BYTES(read_file(dir / "TOOL.EXE"), expected);
// Either side may be a std::string or a std::vector<uint8_t>.
#ifndef KORVANEL_TESTS_SUPPORT_SAME_BYTES_H
#define KORVANEL_TESTS_SUPPORT_SAME_BYTES_H

#include <gtest/gtest.h>

#include <string>

#include "tests/support/byte_difference.h"

namespace korvanel::testing {

// The predicate formatter behind the checks below.
template <typename Actual, typename Expected>
::testing::AssertionResult same_bytes(const char* actual_text, const char* expected_text,
                                      const Actual& actual, const Expected& expected) {
  const std::string difference = byte_difference(byte_view(actual), byte_view(expected));
  if (difference.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << actual_text << " is not " << expected_text << ": " << difference;
}

}  // namespace korvanel::testing

#define EXPECT_SAME_BYTES(actual, expected) \
  EXPECT_PRED_FORMAT2(::korvanel::testing::same_bytes, actual, expected)
#define ASSERT_SAME_BYTES(actual, expected) \
  ASSERT_PRED_FORMAT2(::korvanel::testing::same_bytes, actual, expected)

#endif  // KORVANEL_TESTS_SUPPORT_SAME_BYTES_H
