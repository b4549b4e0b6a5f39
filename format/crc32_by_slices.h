// The one CRC-32 update behind format/crc32.h, by a number of tables each
// program names where it defines `crc32` (format/crc32.cpp for most, four
// tables; the DOS programs' own file, one): more tables cost code and static
// storage and take more bytes a step.
#ifndef KORVANEL_FORMAT_CRC32_BY_SLICES_H
#define KORVANEL_FORMAT_CRC32_BY_SLICES_H

#include <stdint.h>

namespace korvanel::format {

// `slices` tables of 256 entries, one behind the other: entry 256 * k + i is
// the CRC register after shifting the byte i through it and then k zero
// bytes. With four, four bytes go through the register in one step of four
// independent look-ups instead of four dependent steps. Entry 1 is never 0,
// which tells built tables from empty ones. The tables are built into static
// storage by the first call: static storage costs a stub no bytes, where
// tables in the program would cost their size.
template <uint32_t slices>
uint32_t crc32_by_slices(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  static_assert(slices == 1 || slices == 4);
  static uint32_t table[slices * 256];
  if (table[1] == 0) {
    // A zero byte shifted through the register bit by bit is the same as one
    // step of the first table, so each entry is its predecessor a table
    // before it (the byte i itself for the first table) shifted through
    // eight bits.
    for (uint32_t i = 0; i < slices * 256; ++i) {
      uint32_t value = i < 256 ? i : table[i - 256];
      for (int bit = 8; bit != 0; --bit) value = value >> 1 ^ (0xEDB88320u & (0u - (value & 1)));
      table[i] = value;
    }
  }
  crc = ~crc;
  const uint8_t* const end = bytes + count;
  if constexpr (slices == 4) {
    for (; end - bytes >= 4; bytes += 4) {
      // The four bytes little-endian, written out here rather than by
      // load_u32_le: the programs linked whole keep that one out of line, and
      // a call per four bytes made the guard's check of a dense patch 3 ms
      // slower per 16 MiB.
      const uint32_t word = crc ^ (uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 |
                                   uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24);
      crc = table[3 * 256 + (word & 0xFF)] ^ table[2 * 256 + (word >> 8 & 0xFF)] ^
            table[256 + (word >> 16 & 0xFF)] ^ table[word >> 24];
    }
  }
  for (; bytes != end; ++bytes) crc = crc >> 8 ^ table[(crc ^ *bytes) & 0xFF];
  return ~crc;
}

}  // namespace korvanel::format

#endif  // KORVANEL_FORMAT_CRC32_BY_SLICES_H
