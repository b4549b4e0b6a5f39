#include "patcher/guard.h"

#include "format/bytes.h"
#include "format/crc32.h"
#include "format/ips.h"
#include "format/record.h"
#include "patcher/own_file.h"

namespace korvanel::patcher {
namespace {

using format::crc32;

// The 64-bit programs gather each side's bytes before summing them (`sum`
// says why), copying in whole blocks of this many bytes, which may read and
// write up to a block less one past the bytes copied: the buffers copied
// from and to have that much room behind them there. The others sum the
// bytes where they are read: their CRC has no lanes, and the DOS Patcher's
// data segment no room for the copies.
constexpr bool gathers = sizeof(void*) == 8;
constexpr uint32_t copy_block = gathers ? 64 : 0;

// Static, as the DOS Patcher's stack is small.
uint8_t scan_buffer[scan_buffer_size + copy_block];

// What the gap behind a short target is summed as: static storage, which
// nothing writes, so zeros from the start without code to fill it.
uint8_t zeros[512 + copy_block];

// The guard's ranges are read from the own file this many at a time. The
// walk reads the target and the own file by turns; in pieces of this many, a
// turn comes after hundreds of ranges instead of after every one.
constexpr uint16_t ranges_per_piece = 512;
uint8_t range_piece[ranges_per_piece * format::guard_range_size];

// The range list read as one sorted sequence of boundaries (each range's
// start, then its end), of four bytes each: the walk changes sides, from
// outside every range to inside one or back, at each.
constexpr uint16_t boundary_size = 4;
constexpr uint16_t boundaries_per_piece = sizeof range_piece / boundary_size;
static_assert(format::guard_range_size == 2 * boundary_size);

// Where the walk over the target stands: the side it is on and how far the
// next boundary is, which is read from the own file a piece at a time as the
// walk reaches it. Once no boundary is left, every later byte lies outside
// the ranges, however long the target is.
struct Walk {
  os::Handle own;           // stands at the next piece of the list
  uint32_t boundary_count;  // in the list
  uint32_t taken;           // boundaries of the list taken
  uint32_t last;            // the last one taken (0 before the first)
  uint32_t to_boundary;     // bytes to the next one
  uint8_t side;             // the side the walk is on: `inside` or `outside`
  uint32_t crcs[2];         // over the bytes on each side, by `side`, but those held
  uint32_t held[2];         // bytes gathered for each side and not yet summed (64-bit)
};

constexpr uint8_t inside = 0;
constexpr uint8_t outside = 1;

// The walk of the run, static: the DOS Patcher reaches static storage with
// shorter code than its stack.
Walk walk;

// Where the 64-bit programs gather each side's bytes: a block of the CRC's
// lanes each, and a copy block's room behind it.
uint8_t gathered[2][gathers ? format::crc32_block_size + copy_block : 1];

// Sums the bytes gathered for `side` and not yet summed.
[[maybe_unused]] void settle(uint8_t side) {
  walk.crcs[side] = crc32(walk.crcs[side], gathered[side], walk.held[side]);
  walk.held[side] = 0;
}

// Adds `count` bytes to the CRC of the side the walk is on. Between the
// ranges of a dense patch, the stretches of a side are a few dozen bytes
// long, and a CRC over each, one step waiting for the last, runs at the
// tables' latency and stops at each end. The 64-bit programs instead copy
// each stretch behind the side's earlier ones and sum a whole block at a
// time, which their CRC takes in four lanes side by side; `settle` sums what
// is left. The copy moves a whole number of blocks of eight words, with no
// branch on the stretch's length inside one.
void sum(const uint8_t* bytes, uint32_t count) {
  const uint8_t side = walk.side;
  if constexpr (!gathers) {
    walk.crcs[side] = crc32(walk.crcs[side], bytes, count);
  } else {
    for (;;) {
      uint32_t& held = walk.held[side];
      const uint32_t room = format::crc32_block_size - held;
      const uint32_t piece = count < room ? count : room;
      uint8_t* const into = gathered[side] + held;
      for (uint32_t at = 0; at < piece; at += copy_block) {
        for (uint32_t word = at; word != at + copy_block; word += 8) {
          uint64_t value;
          __builtin_memcpy(&value, bytes + word, 8);
          __builtin_memcpy(into + word, &value, 8);
        }
      }
      held += piece;
      // A piece that leaves room took the rest of the stretch.
      if (held != format::crc32_block_size) return;
      settle(side);
      bytes += piece;
      count -= piece;
    }
  }
}

// Sums what is gathered on both sides, so that both CRCs cover every byte fed.
[[gnu::noinline]] void settle() {
  if constexpr (gathers) {
    settle(inside);
    settle(outside);
  }
}

// Feeds `count` bytes at the walk's position to the CRC of the side of the
// ranges they lie on. False when the next piece of the list cannot be read.
bool feed(const uint8_t* bytes, uint32_t count) {
  while (count != 0) {
    if (walk.to_boundary == 0) {
      if (walk.taken == walk.boundary_count) {
        // Outside for good: the next boundary as far as 32 bits reach,
        // and again from there.
        walk.side = outside;
        walk.to_boundary = ~0u;
        continue;
      }
      const uint16_t at = uint16_t(walk.taken % boundaries_per_piece * boundary_size);
      if (at == 0) {
        const uint32_t rest = walk.boundary_count - walk.taken;
        if (!os::read_exact(walk.own, range_piece,
                            rest < boundaries_per_piece ? uint16_t(rest * boundary_size)
                                                        : uint16_t(sizeof range_piece))) {
          return false;
        }
      }
      const uint32_t boundary = format::load_u32_le_inlined(range_piece + at);
      walk.to_boundary = boundary - walk.last;
      walk.last = boundary;
      ++walk.taken;
      walk.side ^= 1;
      continue;
    }
    const uint32_t take = count < walk.to_boundary ? count : walk.to_boundary;
    sum(bytes, take);
    walk.to_boundary -= take;
    bytes += take;
    count -= take;
  }
  return true;
}

}  // namespace

Failure check_guard(os::Handle own, os::Handle target, uint32_t records_back,
                    uint32_t stream_back) {
  // Each record's frame and CRC; the last guard among them is the one that
  // counts (the maker writes one).
  uint32_t guard_back = 0;
  uint32_t guard_length = 0;
  // The records follow one another: once the first is found, each read
  // leaves the own file at the next.
  if (records_back != stream_back && !seek_back(own, records_back)) return Failure::invalid_patch;
  for (uint32_t back = records_back; back > stream_back;) {
    format::RecordHeader header;
    if (!os::read_exact(own, scan_buffer, format::record_header_size) ||
        !format::read_record_header(scan_buffer, back - stream_back, header)) {
      return Failure::invalid_patch;
    }
    // The body and the CRC behind it summed together: the record is whole
    // when that gives the residue.
    uint32_t crc = crc32(0, scan_buffer, format::record_header_size);
    for (uint32_t left = header.length - format::record_header_size; left != 0;) {
      const uint16_t piece = left < scan_buffer_size ? uint16_t(left) : scan_buffer_size;
      if (!os::read_exact(own, scan_buffer, piece)) return Failure::invalid_patch;
      crc = crc32(crc, scan_buffer, piece);
      left -= piece;
    }
    if (crc != format::crc32_residue) return Failure::invalid_patch;
    if (header.kind == format::record_kind_guard) {
      if (header.version != format::guard_version || !format::guard_length_fits(header.length)) {
        return Failure::invalid_patch;
      }
      guard_back = back;
      guard_length = header.length;
    }
    back -= header.length;
  }

  if (guard_back != 0) {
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

    // The walk starts inside, at a boundary at 0: its first step takes it
    // outside, to the first range's start.
    walk = {};
    walk.own = own;
    walk.boundary_count = (guard_length - format::guard_fixed_size) / boundary_size;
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
    settle();

    // How far the target falls short of the result's length; a longer target
    // wraps it past any gap.
    const uint64_t short_by = format::load_u64_le(field(format::guard_result_length_offset)) - length;
    const uint32_t outside_crc = format::load_u32_le(field(format::guard_outside_crc_offset));
    if (short_by == 0 && walk.crcs[outside] == outside_crc &&
        walk.crcs[inside] == format::load_u32_le(field(format::guard_inside_crc_offset))) {
      return Failure::already_patched;
    }
    // A shorter target is summed as if zeros stood up to the result's length,
    // where the original has them and the growth writes them. The gap is at
    // most the reach of the records for a target the guard can accept.
    if (short_by > format::ips_reach_limit ||
        length < format::load_u64_le(field(format::guard_original_length_offset))) {
      return Failure::wrong_file;
    }
    for (uint32_t gap = uint32_t(short_by); gap != 0;) {
      const uint32_t piece = gap < sizeof zeros ? gap : sizeof zeros;
      if (!feed(zeros, piece)) return Failure::invalid_patch;
      gap -= piece;
    }
    settle();
    if (walk.crcs[outside] != outside_crc) return Failure::wrong_file;
  }
  // With no record the own file was not moved; otherwise the record loop
  // needs it back behind the stream's header.
  if (records_back == stream_back) return Failure::none;
  return seek_back(own, stream_back - format::ips_header_size) ? Failure::none : Failure::seek;
}

}  // namespace korvanel::patcher
