#include "format/crc32.h"

#include "format/bytes.h"

namespace korvanel::format {
namespace {

// Four tables of 256 entries ("slicing by 4"): table[0][i] is the CRC
// register after shifting the byte i through it, table[k][i] that after k
// more zero bytes. With them four bytes go through the register in one step
// of four look-ups instead of four dependent steps: the guard's check of a
// large target then costs about what reading it does. Entry [0][1] is never
// 0, which tells built tables from empty ones.
uint32_t table[4][256];

void build_tables() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = value >> 1 ^ (0xEDB88320u & (0u - (value & 1)));
    table[0][i] = value;
  }
  for (uint32_t k = 1; k < 4; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t before = table[k - 1][i];
      table[k][i] = before >> 8 ^ table[0][before & 0xFF];
    }
  }
}

}  // namespace

uint32_t crc32(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  if (table[0][1] == 0) build_tables();
  crc = ~crc;
  for (; count >= 4; count -= 4, bytes += 4) {
    const uint32_t word = crc ^ load_u32_le(bytes);
    crc = table[3][word & 0xFF] ^ table[2][word >> 8 & 0xFF] ^ table[1][word >> 16 & 0xFF] ^
          table[0][word >> 24];
  }
  for (; count != 0; --count, ++bytes) crc = crc >> 8 ^ table[0][(crc ^ *bytes) & 0xFF];
  return ~crc;
}

}  // namespace korvanel::format
