// The one CRC-32 update behind format/crc32.h, by a number of tables each
// program names where it defines `crc32` (format/crc32.cpp: eight in 64-bit
// programs, four in the others; the DOS programs' own file, one): more
// tables cost code and static storage and take more bytes a step.
#ifndef KORVANEL_FORMAT_CRC32_BY_SLICES_H
#define KORVANEL_FORMAT_CRC32_BY_SLICES_H

#include <stdint.h>

#include "format/bytes.h"
#include "format/crc32.h"

namespace korvanel::format {

// The register times `factor`, modulo the CRC's polynomial. Both are
// polynomials in the register's own order: bit 31 holds the coefficient of
// x^0, bit 0 that of x^31.
inline uint32_t crc32_multiply(uint32_t value, uint32_t factor) {
  uint32_t product = 0;
  for (int bit = 31; bit >= 0; --bit) {
    product ^= factor & (0u - (value >> bit & 1));
    factor = factor >> 1 ^ (0xEDB88320u & (0u - (factor & 1)));
  }
  return product;
}

// With eight tables, blocks of crc32_block_size bytes are summed in four
// lanes of a quarter each (crc32_by_slices says how). Joining a lane's
// register to the next multiplies it by crc32_lane_shift, x^(8 * lane size)
// modulo the polynomial: the register of x^0 with a lane of zero bytes
// shifted through it, as the tests compute it.
inline constexpr uint32_t crc32_lane_size = crc32_block_size / 4;
inline constexpr uint32_t crc32_lane_shift = 0x4D47BAE0;

// The four look-ups of a step of four bytes, in the four tables from
// `tables` on: `word` is the bytes little-endian, the register added to it
// when they are the step's first four.
[[gnu::always_inline]] inline uint32_t crc32_look_up(uint32_t word, const uint32_t* tables) {
  return tables[3 * 256 + (word & 0xFF)] ^ tables[2 * 256 + (word >> 8 & 0xFF)] ^
         tables[256 + (word >> 16 & 0xFF)] ^ tables[word >> 24];
}

// One step of eight bytes at `at` from the register `crc`, in eight tables.
[[gnu::always_inline]] inline uint32_t crc32_step8(uint32_t crc, const uint8_t* at,
                                                   const uint32_t* tables) {
  return crc32_look_up(crc ^ load_u32_le_inlined(at), tables + 4 * 256) ^
         crc32_look_up(load_u32_le_inlined(at + 4), tables);
}

// The register after a block of crc32_block_size bytes from `crc`. Each step
// waits for the look-ups of the one before, so one register goes no faster
// than the tables' latency. The block's four lanes are four registers
// stepped side by side, eight bytes a step: the first from `crc`, the others
// from zero. Then each lane's register is multiplied by the shift over the
// lane behind it, and that lane's added.
[[gnu::noinline]] inline uint32_t crc32_block(uint32_t crc, const uint8_t* bytes,
                                              const uint32_t* tables) {
  uint32_t lanes[4] = {crc, 0, 0, 0};
  for (const uint8_t* at = bytes; at != bytes + crc32_lane_size; at += 8) {
    for (uint32_t lane = 0; lane != 4; ++lane) {
      lanes[lane] = crc32_step8(lanes[lane], at + lane * crc32_lane_size, tables);
    }
  }
  crc = lanes[0];
  for (uint32_t lane = 1; lane != 4; ++lane) crc = crc32_multiply(crc, crc32_lane_shift) ^ lanes[lane];
  return crc;
}

// `slices` tables of 256 entries, one behind the other: entry 256 * k + i is
// the CRC register after shifting the byte i through it and then k zero
// bytes. With four, four bytes go through the register in one step of four
// independent look-ups instead of four dependent steps; with eight, eight.
// Entry 1 is never 0, which tells built tables from empty ones. The tables
// are built into static storage by the first call: static storage costs a
// stub no bytes, where tables in the program would cost their size.
template <uint32_t slices>
uint32_t crc32_by_slices(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  static_assert(slices == 1 || slices == 4 || slices == 8);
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
  if constexpr (slices == 8) {
    for (; uint32_t(end - bytes) >= crc32_block_size; bytes += crc32_block_size) {
      crc = crc32_block(crc, bytes, table);
    }
  }
  if constexpr (slices >= 4) {
    for (; end - bytes >= 4; bytes += 4) {
      crc = crc32_look_up(crc ^ load_u32_le_inlined(bytes), table);
    }
  }
  for (; bytes != end; ++bytes) crc = crc >> 8 ^ table[(crc ^ *bytes) & 0xFF];
  return ~crc;
}

}  // namespace korvanel::format

#endif  // KORVANEL_FORMAT_CRC32_BY_SLICES_H
