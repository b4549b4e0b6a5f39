#include "patcher/guard.h"

#include "format/bytes.h"
#include "format/crc32.h"
#include "format/ips.h"
#include "format/record.h"
#include "patcher/own_file.h"

namespace korvanel::patcher {
namespace {

using format::crc32;

// Static, as the DOS Patcher's stack is small.
uint8_t scan_buffer[scan_buffer_size];

// The guard's ranges are read from the own file this many at a time. The
// walk reads the target and the own file by turns; in pieces of this many, a
// turn comes after hundreds of ranges instead of after every one.
constexpr uint16_t ranges_per_piece = 512;
uint8_t range_piece[ranges_per_piece * format::guard_range_size];

// A range is two boundaries, its start and its end, of four bytes each.
constexpr uint16_t boundary_size = 4;
static_assert(format::guard_range_size == 2 * boundary_size);

// The range list read as one sorted sequence of boundaries (each range's
// start, then its end): the walk's position changes sides, from outside
// every range to inside one or back, at each. Boundaries are read from the
// own file a piece at a time as the walk passes them. They lie below 2^25,
// so a 32-bit position serves while boundaries are left; once none is, every
// later byte lies outside the ranges and positions are no longer compared (a
// target past 4 GiB wraps `position` harmlessly).
struct Walk {
  os::Handle own;              // stands at the next piece of the list
  uint32_t boundaries_left;    // boundaries not yet taken
  uint16_t piece_left;         // bytes of range_piece not yet taken
  const uint8_t* piece_next;   // the next of them
  bool bounded;                // whether `boundary` is still ahead
  bool inside;                 // the side the position lies on
  uint32_t boundary;           // where the side changes next
  uint32_t position;           // of the next byte fed
  uint32_t crcs[2];            // over the bytes outside every range, inside one
};

// The walk of the run, static: the DOS Patcher reaches static storage with
// shorter code than its stack.
Walk walk;

// Feeds `count` bytes at the walk's position to the CRC of the side of the
// ranges they lie on. False when the next piece of the list cannot be read.
bool feed(const uint8_t* bytes, uint32_t count) {
  while (count != 0) {
    if (walk.bounded && walk.position >= walk.boundary) {
      walk.inside = !walk.inside;
      walk.bounded = walk.boundaries_left != 0;
      if (walk.bounded) {
        if (walk.piece_left == 0) {
          walk.piece_left = walk.boundaries_left < sizeof range_piece / boundary_size
                                ? uint16_t(walk.boundaries_left * boundary_size)
                                : uint16_t(sizeof range_piece);
          walk.piece_next = range_piece;
          if (!os::read_exact(walk.own, range_piece, walk.piece_left)) return false;
        }
        walk.boundary = format::load_u32_le(walk.piece_next);
        walk.piece_next += boundary_size;
        walk.piece_left = uint16_t(walk.piece_left - boundary_size);
        --walk.boundaries_left;
      }
      continue;
    }
    uint32_t take = count;
    if (walk.bounded && walk.boundary - walk.position < take) take = walk.boundary - walk.position;
    walk.crcs[walk.inside] = crc32(walk.crcs[walk.inside], bytes, take);
    bytes += take;
    count -= take;
    walk.position += take;
  }
  return true;
}

// check_guard but for where it leaves the own file.
Failure check_records(os::Handle own, os::Handle target, uint32_t records_back,
                      uint32_t stream_back) {
  // Each record's frame and CRC; the last guard among them is the one that
  // counts (the maker writes one).
  uint32_t guard_back = 0;
  uint32_t guard_length = 0;
  for (uint32_t back = records_back; back > stream_back;) {
    format::RecordHeader header;
    if (!seek_back(own, back) ||
        !os::read_exact(own, scan_buffer, format::record_header_size) ||
        !format::read_record_header(scan_buffer, back - stream_back, header)) {
      return Failure::invalid_patch;
    }
    uint32_t crc = crc32(0, scan_buffer, format::record_header_size);
    for (uint32_t left = header.length - format::record_header_size - format::record_crc_size;
         left != 0;) {
      const uint16_t piece = left < scan_buffer_size ? uint16_t(left) : scan_buffer_size;
      if (!os::read_exact(own, scan_buffer, piece)) return Failure::invalid_patch;
      crc = crc32(crc, scan_buffer, piece);
      left -= piece;
    }
    if (!os::read_exact(own, scan_buffer, format::record_crc_size) ||
        format::load_u32_le(scan_buffer) != crc) {
      return Failure::invalid_patch;
    }
    if (header.kind == format::record_kind_guard) {
      if (header.version != format::guard_version || !format::guard_length_fits(header.length)) {
        return Failure::invalid_patch;
      }
      guard_back = back;
      guard_length = header.length;
    }
    back -= header.length;
  }
  if (guard_back == 0) return Failure::none;

  // The guard's fixed fields; the own file then stands at its first range.
  constexpr uint32_t fields_size =
      format::guard_ranges_offset - format::guard_original_length_offset;
  static uint8_t fields[fields_size];
  if (!seek_back(own, guard_back - format::guard_original_length_offset) ||
      !os::read_exact(own, fields, fields_size)) {
    return Failure::invalid_patch;
  }
  // A field of the guard by its offset in the record.
  const auto field = [](uint32_t offset) {
    return fields + (offset - format::guard_original_length_offset);
  };
  const uint64_t original_length = format::load_u64_le(field(format::guard_original_length_offset));
  const uint64_t result_length = format::load_u64_le(field(format::guard_result_length_offset));

  // The walk starts inside, at a boundary at 0: its first step takes it
  // outside, to the first range's start.
  walk = {own, (guard_length - format::guard_fixed_size) / boundary_size, 0, nullptr, true, true,
          0, 0, {}};
  uint32_t position = 0;
  if (!os::seek(target, os::Origin::start, 0, position)) return Failure::seek;
  // The target's length, counted as it is read: 64 bits, as a target may be
  // longer than any 32-bit seek reaches.
  uint64_t length = 0;
  for (;;) {
    uint16_t got = 0;
    if (!os::read(target, scan_buffer, scan_buffer_size, got)) return Failure::read;
    if (got == 0) break;
    if (!feed(scan_buffer, got)) return Failure::invalid_patch;
    length += got;
  }

  const uint32_t outside_crc = format::load_u32_le(field(format::guard_outside_crc_offset));
  const uint32_t inside_crc = format::load_u32_le(field(format::guard_inside_crc_offset));
  if (length == result_length && walk.crcs[0] == outside_crc && walk.crcs[1] == inside_crc) {
    return Failure::already_patched;
  }
  // A shorter target is summed as if zeros stood up to the result's length,
  // where the original has them and the growth writes them. The gap is at
  // most the reach of the records for a target the guard can accept.
  if (length < original_length || length > result_length ||
      result_length - length > format::ips_reach_limit) {
    return Failure::wrong_file;
  }
  for (uint32_t i = 0; i < scan_buffer_size; ++i) scan_buffer[i] = 0;
  for (uint32_t gap = uint32_t(result_length - length); gap != 0;) {
    const uint32_t piece = gap < scan_buffer_size ? gap : scan_buffer_size;
    if (!feed(scan_buffer, piece)) return Failure::invalid_patch;
    gap -= piece;
  }
  return walk.crcs[0] == outside_crc ? Failure::none : Failure::wrong_file;
}

}  // namespace

Failure check_guard(os::Handle own, os::Handle target, uint32_t records_back,
                    uint32_t stream_back) {
  // With no record the own file was not moved; otherwise the record loop
  // needs it back behind the stream's header.
  const Failure failure = check_records(own, target, records_back, stream_back);
  if (failure != Failure::none || records_back == stream_back) return failure;
  return seek_back(own, stream_back - format::ips_header_size) ? Failure::none : Failure::seek;
}

}  // namespace korvanel::patcher
