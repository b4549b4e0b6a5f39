// The guard builder's sum over zeros without a step per byte, against the
// steps themselves.
#include "tests/support/guard_builder.h"

#include <gtest/gtest.h>

namespace korvanel::testing {
namespace {

TEST(GuardBuilder, ZerosSumAsTheirBytesDo) {
  for (const uint32_t start : {0xFFFFFFFFu, 0x12345678u, 0u}) {
    for (const size_t count : {0, 1, 2, 3, 1000, 65537}) {
      SCOPED_TRACE(::testing::Message() << std::hex << start << std::dec << ", " << count);
      const Bytes zeros(count, 0);
      EXPECT_EQ(crc_register_after_zeros(start, count),
                crc_register_over(start, zeros.data(), count));
    }
  }
  // The whole sum, as reference_crc32 gives it: bytes, zeros, bytes.
  const Bytes around = {'a', 0, 0, 0, 0, 0, 'b'};
  uint32_t crc = crc_register_over(0xFFFFFFFF, around.data(), 1);
  crc = crc_register_after_zeros(crc, 5);
  crc = crc_register_over(crc, around.data() + 6, 1);
  EXPECT_EQ(~crc, reference_crc32(around));
}

}  // namespace
}  // namespace korvanel::testing
