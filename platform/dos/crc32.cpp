// CRC-32 for the DOS programs: one table of 256 entries and one look-up per
// byte. Four tables take four bytes a step, which in real mode costs more
// code than the step saves time on the disks DOS reads from, and the
// Patcher's DOS part has to fit in front of the PE headers of the joined stub.
#include "format/crc32.h"

#include "format/crc32_by_slices.h"

namespace korvanel::format {

uint32_t crc32(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  return crc32_by_slices<1>(crc, bytes, count);
}

}  // namespace korvanel::format
