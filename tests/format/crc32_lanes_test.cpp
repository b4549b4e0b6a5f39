// The arithmetic behind the CRC's lanes (format/crc32_by_slices.h), against
// the register stepped bit by bit.
#include <gtest/gtest.h>

#include "format/crc32_by_slices.h"
#include "tests/support/guard_builder.h"

namespace korvanel::format {
namespace {

// The register, as the lanes hold it, after `count` zero bytes.
uint32_t after_zeros(uint32_t value, uint32_t count) {
  const testing::Bytes zeros(count);
  return testing::crc_register_over(value, zeros.data(), zeros.size());
}

// x^0 followed by a lane of zero bytes: the factor that puts a lane's
// register in front of the next lane.
TEST(Crc32Lanes, ShiftIsALaneOfZerosBehindXToTheZero) {
  EXPECT_EQ(crc32_lane_shift, after_zeros(0x80000000u, crc32_lane_size));
}

// Multiplying by x^(8n) is what n zero bytes do to the register, and x^0 is
// the unit.
TEST(Crc32Lanes, MultiplyingByAShiftIsThatManyZeroBytes) {
  for (uint32_t value : {0u, 1u, 0x80000000u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(value);
    for (uint32_t zeros : {1u, 4u, 100u, crc32_lane_size}) {
      EXPECT_EQ(crc32_multiply(value, after_zeros(0x80000000u, zeros)), after_zeros(value, zeros))
          << zeros;
    }
    EXPECT_EQ(crc32_multiply(value, 0x80000000u), value);
    EXPECT_EQ(crc32_multiply(0x80000000u, value), value);
  }
}

}  // namespace
}  // namespace korvanel::format
