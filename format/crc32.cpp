// CRC-32 by slicing by 4, for every program but the DOS ones.
//
// More tables (8 or 16, a step per 8 or 16 bytes) double the speed over long
// stretches, but the guard's check of a dense patch sums its target in
// stretches of a few dozen bytes between the records' ranges, where the
// longer step's longer tail makes each stretch slower: measured there,
// slicing by 4 is as fast as by 8 and faster than by 16, and smaller.
#include "format/crc32.h"

#include "format/crc32_by_slices.h"

namespace korvanel::format {

uint32_t crc32(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  return crc32_by_slices<4>(crc, bytes, count);
}

}  // namespace korvanel::format
