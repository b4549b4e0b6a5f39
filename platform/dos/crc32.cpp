// CRC-32 for the DOS programs (format/crc32.h): one table of 256 entries and
// one look-up per byte. The core's four tables take four bytes a step, which
// in real mode costs more code than the step saves time on the disks DOS
// reads from, and the Patcher's DOS part has to fit in front of the PE
// headers of the joined stub.
#include "format/crc32.h"

namespace korvanel::format {
namespace {

// table[i] is the CRC register after shifting the byte i through it. Entry 1
// is never 0, which tells a built table from an empty one.
uint32_t table[256];

}  // namespace

uint32_t crc32(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  if (table[1] == 0) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t value = i;
      for (int bit = 8; bit != 0; --bit) value = value >> 1 ^ (0xEDB88320u & (0u - (value & 1)));
      table[i] = value;
    }
  }
  crc = ~crc;
  for (; count != 0; --count, ++bytes) crc = crc >> 8 ^ table[(crc ^ *bytes) & 0xFF];
  return ~crc;
}

}  // namespace korvanel::format
