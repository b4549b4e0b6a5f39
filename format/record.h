// The records a patch executable may carry between its stub and its IPS
// stream. A Patcher that finds its stream by counting ips_size back from the
// trailer never reads there, so a patch executable with records still works
// with it, and one without records is exactly what it was before records
// existed. Every record has the same frame, so that a reader can step over a
// kind it does not know and kinds can be added later:
//
//   offset      bytes  field    content
//   0           4      magic    "KVRD"
//   4           2      kind     what the body holds, little-endian (1: guard)
//   6           2      version  of that kind's body, little-endian
//   8           4      length   the whole record's bytes, this header and the
//                               CRC included, little-endian
//   12          ...    body
//   length - 4  4      crc      CRC-32 (format/crc32.h) of bytes 0..length-4
//
// The records follow one another without a gap, the first at the stub's end,
// the last ending where the stream begins (format/locator.h finds them).
//
// The guard (kind 1, version 1) tells the Patcher which file the patch was
// made for. Let U be the positions the IPS records write (their union, below
// 2^24 + 2^16), the original the file the author made the patch for, and the
// result what the patch makes of it. Its body:
//
//   offset      bytes  field            content
//   12          8      original_length  the original's length
//   20          8      result_length    the original's, or the records'
//                                       furthest end when that is further
//   28          4      outside_crc      CRC-32 of the positions below
//                                       result_length outside U, in file
//                                       order: the original's bytes, zeros
//                                       past its end
//   32          4      inside_crc       CRC-32 of the result's bytes in U,
//                                       in file order
//   36          8 * n  ranges           U as n ranges sorted and merged: each a
//                                       u32 start and a u32 end (one past its
//                                       last position), little-endian; n
//                                       follows from the length
//   36 + 8 * n  4      crc
//
// No record writes outside U, so every file the patch turns into the result
// (the original, and every state a run of it stopped half way leaves: zeros
// of the growth, some records written, one half written) has the original's
// bytes outside U, zeros past the original's end, and a length from the
// original's to the result's: outside_crc and the two lengths accept exactly
// those. The result has outside_crc's bytes too and inside_crc's in U, at the
// result's length. Each position is in exactly one of the two sums, so the
// Patcher reading the target once adds every byte to one CRC only.
#ifndef KORVANEL_FORMAT_RECORD_H
#define KORVANEL_FORMAT_RECORD_H

#include <stdint.h>

namespace korvanel::format {

inline constexpr char record_magic[] = "KVRD";
inline constexpr uint32_t record_magic_size = 4;
inline constexpr uint32_t record_kind_offset = 4;
inline constexpr uint32_t record_version_offset = 6;
inline constexpr uint32_t record_length_offset = 8;
inline constexpr uint32_t record_header_size = 12;
inline constexpr uint32_t record_crc_size = 4;
inline constexpr uint32_t record_min_length = record_header_size + record_crc_size;
static_assert(record_magic_size == record_kind_offset);
static_assert(record_length_offset + 4 == record_header_size);

inline constexpr uint16_t record_kind_guard = 1;
inline constexpr uint16_t guard_version = 1;

inline constexpr uint32_t guard_original_length_offset = 12;
inline constexpr uint32_t guard_result_length_offset = 20;
inline constexpr uint32_t guard_outside_crc_offset = 28;
inline constexpr uint32_t guard_inside_crc_offset = 32;
inline constexpr uint32_t guard_ranges_offset = 36;
inline constexpr uint32_t guard_range_size = 8;
// A guard's length with no range: its fixed fields and the CRC.
inline constexpr uint32_t guard_fixed_size = guard_ranges_offset + record_crc_size;
static_assert(record_header_size == guard_original_length_offset);

// The furthest an IPS record reaches: offsets have 24 bits, sizes 16.
inline constexpr uint32_t ips_reach_limit = 0xFFFFFF + 0xFFFF;

// The record's frame, read from its first record_header_size bytes.
struct RecordHeader {
  uint16_t kind;
  uint16_t version;
  uint32_t length;
};

// Takes the header apart. False when the magic is not there, or the length
// is shorter than a frame or longer than `room`, the bytes from the record's
// start to the stream's: the record is damaged.
bool read_record_header(const uint8_t* bytes, uint32_t room, RecordHeader& header);

// Whether a guard of `length` bytes has a whole number of ranges behind its
// fixed fields; false makes it damaged.
inline bool guard_length_fits(uint32_t length) {
  return length >= guard_fixed_size && (length - guard_fixed_size) % guard_range_size == 0;
}

// Writes the frame's header into `bytes[0..record_header_size)`.
void encode_record_header(uint8_t* bytes, uint16_t kind, uint16_t version, uint32_t length);

// Writes a guard's header and fixed fields into `bytes[0..guard_ranges_offset)`,
// for a guard of `range_count` ranges.
void encode_guard_fields(uint8_t* bytes, uint32_t range_count, uint64_t original_length,
                         uint64_t result_length, uint32_t outside_crc, uint32_t inside_crc);

}  // namespace korvanel::format

#endif  // KORVANEL_FORMAT_RECORD_H
