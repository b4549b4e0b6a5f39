// CRC-32 as zlib, PNG and ZIP compute it: the reflected polynomial
// 0xEDB88320, starting from all ones and complemented at the end.
#ifndef KORVANEL_FORMAT_CRC32_H
#define KORVANEL_FORMAT_CRC32_H

#include <stdint.h>

namespace korvanel::format {

// The CRC-32 of the bytes a CRC `crc` was computed over followed by
// `bytes[0..count)`; `crc` is 0 for none. So crc32(crc32(0, a), b) is the
// CRC-32 of a and b joined, and a caller feeds a long stretch piece by piece.
// Each program links one definition (format/crc32_by_slices.h says which).
uint32_t crc32(uint32_t crc, const uint8_t* bytes, uint32_t count);

// The 64-bit programs' crc32 sums each whole block of this many bytes in
// lanes side by side, about three times as fast as a stretch of a few dozen
// bytes; a caller with many short stretches gathers them into blocks.
inline constexpr uint32_t crc32_block_size = 8192;

// The CRC-32 of any bytes followed by their own CRC-32, little-endian: one
// value whatever the bytes, and no other CRC behind them gives it. So a
// reader sums a record together with the CRC stored behind it and compares
// with this, instead of reading the stored CRC apart.
inline constexpr uint32_t crc32_residue = 0x2144DF1C;

}  // namespace korvanel::format

#endif  // KORVANEL_FORMAT_CRC32_H
