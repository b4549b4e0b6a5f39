#include "patcher/record_loop.h"

#include "format/bytes.h"
#include "format/ips.h"

namespace korvanel::patcher {
namespace {

using format::ips_offset_size;
using format::ips_run_fields_size;
using format::ips_size_field_size;

// The most fixed-field bytes one record has: offset, size and a run's fields.
constexpr uint32_t record_fields_size = ips_offset_size + ips_size_field_size + ips_run_fields_size;
static_assert(stream_buffer_size >= record_fields_size);

// The stretch of the stream read ahead. Static, as the DOS Patcher's stack
// is small; it lies in the data segment, where the DOS write service finds it.
uint8_t stream_buffer[stream_buffer_size];

// Where the loop stands in the stream. The input's position is `end - next`
// bytes ahead of the next byte to take: those were read ahead.
struct Stream {
  os::Handle input;
  uint32_t left;  // stream bytes from the next one to take to the stream's end
  uint32_t next;  // the next byte to take, in stream_buffer
  uint32_t end;   // one past the last byte read into stream_buffer
};

inline uint32_t held(const Stream& stream) { return stream.end - stream.next; }

// Before each record: makes the buffer hold all of the record's fixed fields
// there can be, or the rest of the stream when that is shorter, so that the
// fields are taken without a read. When it holds fewer, what it holds moves
// to its start and the stream behind it is read in with one request, as much
// as fits and never past the stream's end. A read that delivers less has met
// the end of the file, which a trailer's size may place before the stream's
// end: the stream ends there too, and what it held is all there is. False
// when the read fails.
[[gnu::always_inline]] inline bool hold_record_fields(Stream& stream) {
  const uint32_t kept = held(stream);
  if (kept >= record_fields_size || kept == stream.left) return true;
  for (uint32_t i = 0; i < kept; ++i) stream_buffer[i] = stream_buffer[stream.next + i];
  const uint32_t unread = stream.left - kept;
  const uint32_t room = stream_buffer_size - kept;
  const uint16_t wanted = uint16_t(unread < room ? unread : room);
  uint16_t got;
  if (!os::read(stream.input, stream_buffer + kept, wanted, got)) return false;
  stream.next = 0;
  stream.end = kept + got;
  if (got < wanted) stream.left = stream.end;
  return true;
}

// Takes `count` bytes of a record's fixed fields, pointed at by `bytes` in
// the stream buffer (hold_record_fields put them there); false when the
// stream has fewer than `count` bytes left.
[[gnu::always_inline]] inline bool take(Stream& stream, uint32_t count, const uint8_t*& bytes) {
  if (stream.left < count) return false;
  bytes = stream_buffer + stream.next;
  stream.next += count;
  stream.left -= count;
  return true;
}

// Takes the `count` data bytes of a plain record that the buffer does not
// hold whole: the input is sought back over what was read ahead of them,
// and they are read whole into the record buffer, or when only checking
// sought over. The buffer is empty afterwards, and the next record's fields
// are read from the input again.
[[gnu::always_inline]] inline bool take_data_past_buffer(Stream& stream, uint16_t count,
                                                         bool apply) {
  const int32_t ahead = int32_t(held(stream));
  stream.next = 0;
  stream.end = 0;
  stream.left -= count;
  uint32_t position;
  if (!os::seek(stream.input, os::Origin::current, apply ? -ahead : count - ahead, position)) {
    return false;
  }
  uint16_t done;
  return !apply || (os::read_into_record_buffer(stream.input, count, done) && done == count);
}

}  // namespace

Outcome run_record_loop(os::Handle input, os::Handle target, uint32_t stream_left, Pass pass,
                        uint32_t& reach_or_records) {
  const bool apply = pass == Pass::apply;
  Stream stream = {input, stream_left, 0, 0};
  // The check pass's furthest end, or the apply pass's count of written records.
  uint32_t counted = 0;
  for (;;) {
    const uint8_t* field = nullptr;
    if (!hold_record_fields(stream) || !take(stream, ips_offset_size, field)) {
      return Outcome::invalid_patch;
    }
    const uint32_t offset = format::load_u24_be(field);
    if (offset == format::ips_end_offset) {
      reach_or_records = counted;
      // Writes may still be on their way to the target: only a completed flush
      // lets the caller report success.
      if (apply && !os::flush(target)) return Outcome::write_failed;
      return Outcome::end_reached;
    }

    uint32_t position;
    if (apply && !os::seek(target, os::Origin::start, int32_t(offset), position)) {
      return Outcome::seek_failed;
    }

    if (!take(stream, ips_size_field_size, field)) return Outcome::invalid_patch;
    uint16_t count = format::load_u16_be(field);

    // Where the record's bytes are: in the stream buffer, or, when null, in
    // the record buffer.
    const uint8_t* data = nullptr;
    if (count == 0) {
      // Run record: a length and one fill byte, expanded in the record buffer.
      if (!take(stream, ips_run_fields_size, field)) return Outcome::invalid_patch;
      count = format::load_u16_be(field);
      if (apply) os::fill_record_buffer(field[2], count);
    } else if (stream.left < count) {
      return Outcome::invalid_patch;
    } else if (held(stream) >= count) {
      // Plain record whose data were read ahead with the fields.
      data = stream_buffer + stream.next;
      stream.next += count;
      stream.left -= count;
    } else if (!take_data_past_buffer(stream, count, apply)) {
      return Outcome::invalid_patch;
    }

    // A run of length 0 writes nothing and leaves the target as it was, its
    // length included.
    if (count == 0) continue;
    if (!apply) {
      if (offset + count > counted) counted = offset + count;
      continue;
    }
    uint16_t written;
    const bool ok = data != nullptr ? os::write(target, data, count, written)
                                    : os::write_from_record_buffer(target, count, written);
    if (!ok || written != count) return Outcome::write_failed;
    ++counted;
  }
}

}  // namespace korvanel::patcher
