#include "format/crc32.h"

namespace korvanel::format {
namespace {

uint32_t table[256];

// Fills `table`: entry i is the CRC register after shifting the byte i
// through it. Entry 1 is never 0, which tells a built table from an empty one.
void build_table() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = value >> 1 ^ (0xEDB88320u & (0u - (value & 1)));
    table[i] = value;
  }
}

}  // namespace

uint32_t crc32(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  if (table[1] == 0) build_table();
  crc = ~crc;
  for (uint32_t i = 0; i < count; ++i) crc = crc >> 8 ^ table[(crc ^ bytes[i]) & 0xFF];
  return ~crc;
}

}  // namespace korvanel::format
