#include "format/crc32.h"

namespace korvanel::format {
namespace {

// Four tables of 256 entries, one behind the other ("slicing by 4"): entry
// 256 * k + i is the CRC register after shifting the byte i through it and
// then k zero bytes. With them four bytes go through the register in one
// step of four independent look-ups instead of four dependent steps. Entry 1
// is never 0, which tells built tables from empty ones.
//
// More tables (8 or 16, a step per 8 or 16 bytes) double the speed over long
// stretches, but the guard's check of a dense patch sums its target in
// stretches of a few dozen bytes between the records' ranges, where the
// longer step's longer tail makes each stretch slower: measured there,
// slicing by 4 is as fast as by 8 and faster than by 16, and smaller.
constexpr uint32_t slices = 4;
uint32_t table[slices * 256];

void build_tables() {
  // A zero byte shifted through the register bit by bit is the same as one
  // step of the first table, so each entry is its predecessor a table before
  // it (the byte i itself for the first table) shifted through eight bits.
  for (uint32_t i = 0; i < slices * 256; ++i) {
    uint32_t value = i < 256 ? i : table[i - 256];
    for (int bit = 0; bit < 8; ++bit) value = value >> 1 ^ (0xEDB88320u & (0u - (value & 1)));
    table[i] = value;
  }
}

}  // namespace

uint32_t crc32(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  if (table[1] == 0) build_tables();
  crc = ~crc;
  const uint8_t* const end = bytes + count;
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
  for (; bytes != end; ++bytes) crc = crc >> 8 ^ table[(crc ^ *bytes) & 0xFF];
  return ~crc;
}

}  // namespace korvanel::format
