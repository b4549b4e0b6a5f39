// CRC-32 as zip, PNG and the IPS tools people compare files with compute it
// (polynomial 0xEDB88320 reflected, all ones in and out), so the number the
// page shows for a file is the one its author publishes.
#ifndef KORVANEL_FORMAT_CRC32_H
#define KORVANEL_FORMAT_CRC32_H

#include <stdint.h>

namespace korvanel::format {

// The CRC-32 of `size` bytes at `bytes`.
uint32_t crc32(const uint8_t* bytes, uint32_t size);

}  // namespace korvanel::format

#endif  // KORVANEL_FORMAT_CRC32_H
