// CRC-32 by four tables, as the 32-bit programs compute it, for the host's
// tests of format/crc32.h: the host itself, a 64-bit program, uses eight.
#include "format/crc32.h"

#include "format/crc32_by_slices.h"

namespace korvanel::format {

uint32_t crc32(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  return crc32_by_slices<4>(crc, bytes, count);
}

}  // namespace korvanel::format
