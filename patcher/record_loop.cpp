#include "patcher/record_loop.h"

#include "format/bytes.h"
#include "format/ips.h"

namespace korvanel::patcher {
namespace {

using format::ips_offset_size;
using format::ips_run_fields_size;
using format::ips_size_field_size;

// Takes `count` bytes of the stream into `buffer`, or fails when the stream
// has fewer than `count` bytes left or the read falls short.
bool take(os::Handle input, uint8_t* buffer, uint16_t count, uint32_t& stream_left) {
  if (stream_left < count || !os::read_exact(input, buffer, count)) return false;
  stream_left -= count;
  return true;
}

}  // namespace

Outcome run_record_loop(os::Handle input, os::Handle target, uint32_t stream_left, Pass pass,
                        uint32_t& reach) {
  const bool apply = pass == Pass::apply;
  uint32_t furthest = 0;
  for (;;) {
    uint8_t offset_bytes[ips_offset_size];
    if (!take(input, offset_bytes, ips_offset_size, stream_left)) return Outcome::invalid_patch;
    const uint32_t offset = format::load_u24_be(offset_bytes);
    if (offset == format::ips_end_offset) {
      reach = furthest;
      // Writes may still be on their way to the target: only a completed flush
      // lets the caller report success.
      if (apply && !os::flush(target)) return Outcome::write_failed;
      return Outcome::end_reached;
    }

    uint32_t position = 0;
    if (apply && !os::seek(target, os::Origin::start, int32_t(offset), position)) {
      return Outcome::seek_failed;
    }

    uint8_t size_bytes[ips_size_field_size];
    if (!take(input, size_bytes, ips_size_field_size, stream_left)) return Outcome::invalid_patch;
    uint16_t count = format::load_u16_be(size_bytes);

    if (count == 0) {
      // Run record: a length and one fill byte, expanded in the record buffer.
      uint8_t run_fields[ips_run_fields_size];
      if (!take(input, run_fields, ips_run_fields_size, stream_left)) {
        return Outcome::invalid_patch;
      }
      count = format::load_u16_be(run_fields);
      if (apply) os::fill_record_buffer(run_fields[2], count);
    } else {
      // Plain record: `count` data bytes, read whole into the record buffer,
      // or skipped over when only checking.
      if (stream_left < count) return Outcome::invalid_patch;
      stream_left -= count;
      uint16_t done = 0;
      const bool ok = apply ? os::read_into_record_buffer(input, count, done) && done == count
                            : os::seek(input, os::Origin::current, count, position);
      if (!ok) return Outcome::invalid_patch;
    }

    // A run of length 0 writes nothing and leaves the target as it was, its
    // length included.
    if (count == 0) continue;
    if (!apply) {
      if (offset + count > furthest) furthest = offset + count;
      continue;
    }
    uint16_t written = 0;
    if (!os::write_from_record_buffer(target, count, written) || written != count) {
      return Outcome::write_failed;
    }
  }
}

}  // namespace korvanel::patcher
