// Where a seek leaves a file, as DOS has it, for the platforms whose own
// calls differ: positions are 32-bit, and a position before the start of the
// file is no failure (DOS reports it, and reads from there deliver nothing).
// A file that cannot stand there stands at its end instead, where reads
// deliver nothing too, and which is where the next relative seek starts
// from, as lseek to the end leaves it. Written once here; each platform
// passes its own ways of placing the file.
#ifndef KORVANEL_PLATFORM_DOS_POSITION_H
#define KORVANEL_PLATFORM_DOS_POSITION_H

#include <stdint.h>

namespace korvanel::os {

// A seek to `wanted` bytes from the start of the file: false past 4 GiB - 1,
// which 32 bits cannot tell, and when placing the file fails. Otherwise the
// file is placed by `place_at(wanted)`, or by `place_at_end()` when `wanted`
// is before its start, and `position` receives `wanted` as DOS reports it
// (modulo 2^32).
template <typename PlaceAt, typename PlaceAtEnd>
inline bool seek_as_dos(int64_t wanted, uint32_t& position, PlaceAt place_at,
                        PlaceAtEnd place_at_end) {
  if (wanted > int64_t(UINT32_MAX)) return false;
  if (!(wanted < 0 ? place_at_end() : place_at(wanted))) return false;
  position = uint32_t(wanted);
  return true;
}

}  // namespace korvanel::os

#endif  // KORVANEL_PLATFORM_DOS_POSITION_H
