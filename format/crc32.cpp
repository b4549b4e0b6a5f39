// CRC-32 for every program but the DOS ones: by eight tables, with whole
// blocks in four lanes, in the 64-bit programs; by four in the 32-bit ones.
//
// The lanes take a block at about three times the speed of one register,
// and the guard's check of a dense patch, which would otherwise sum its
// target in stretches of a few dozen bytes, gathers them into blocks where
// a program has lanes (patcher/guard.cpp). The 32-bit programs keep four
// tables and no lanes: the code costs the Windows Patcher more than it saves
// there, with half the registers.
#include "format/crc32.h"

#include "format/crc32_by_slices.h"

namespace korvanel::format {

uint32_t crc32(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  return crc32_by_slices<(sizeof(void*) == 8 ? 8 : 4)>(crc, bytes, count);
}

}  // namespace korvanel::format
