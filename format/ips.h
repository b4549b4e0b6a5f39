// The IPS stream as korvanel reads it. All numbers are unsigned big-endian.
//
//   piece        bytes  content
//   header       5      "PATCH"
//   records      any    back to back, each:
//     offset     3      target position of the record's first byte
//     size       2      1..65,535: plain record, `size` data bytes follow
//                       0: run record, followed by:
//       length   2      number of bytes to write (0..65,535)
//       fill     1      the value of each of them
//   end marker   3      "EOF", where the next record's offset would stand
//
// Offset 0x454F46 ("EOF") can therefore never be written by a record.
#ifndef KORVANEL_FORMAT_IPS_H
#define KORVANEL_FORMAT_IPS_H

#include <stdint.h>

namespace korvanel::format {

inline constexpr char ips_header[] = "PATCH";
inline constexpr uint32_t ips_header_size = 5;
inline constexpr char ips_end_marker[] = "EOF";
inline constexpr uint32_t ips_end_marker_size = 3;

// The value the three end-marker bytes take when read as a record offset.
inline constexpr uint32_t ips_end_offset = 0x00454F46;

inline constexpr uint32_t ips_offset_size = 3;
inline constexpr uint32_t ips_size_field_size = 2;
// A run record's length (2 bytes) and fill byte (1 byte).
inline constexpr uint32_t ips_run_fields_size = 3;

static_assert(sizeof(ips_header) == ips_header_size + 1);
static_assert(sizeof(ips_end_marker) == ips_end_marker_size + 1);
static_assert((uint32_t('E') << 16 | uint32_t('O') << 8 | uint32_t('F')) == ips_end_offset);

}  // namespace korvanel::format

#endif  // KORVANEL_FORMAT_IPS_H
