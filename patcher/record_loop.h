// The record loop: reads IPS records from the patch executable and writes them
// into the target at their offsets, in stream order, until the "EOF" marker.
#ifndef KORVANEL_PATCHER_RECORD_LOOP_H
#define KORVANEL_PATCHER_RECORD_LOOP_H

#include <stdint.h>

#include "platform/files.h"

namespace korvanel::patcher {

enum class Outcome : uint8_t {
  end_reached,    // the "EOF" marker stood where a record's offset was due
  seek_failed,    // the target could not be positioned at a record's offset
  invalid_patch,  // the stream ended, or could not be read, inside or between records
  write_failed,   // a write to the target failed or fell short
};

enum class Pass : uint8_t {
  check,  // walk the records without touching the target: proves the stream complete
  apply,  // write every record into the target
};

// The loop reads the stream ahead into a buffer of its own, this many bytes
// at a time, and takes the fields, and the data of the records that lie wholly
// in what it has read, from there. A record whose data reach past the
// buffer's end is read (or, when only checking, sought over) by itself, so
// the data of a record longer than the buffer are never in it.
inline constexpr uint16_t stream_buffer_size = 4096;

// Runs the loop over the records that follow the header. `input` stands at the
// first record; `stream_left` is the number of stream bytes from there to the
// end of the stream (its last byte is the end marker's), and no record may
// reach past it; no byte behind it is read. A read that fails makes the
// patch invalid; one that delivers less than asked has met the end of the
// file, and the stream ends there. Each record goes to the target as one write
// request, from the stream buffer or from the record buffer. The check pass
// takes the fixed fields and passes over the data; the target is neither
// positioned nor written. Where the input stands afterwards is unspecified:
// the loop may have read ahead of the record it took last. When the check
// pass reaches the end marker, `reach_or_records` receives the largest end
// (offset plus byte count) of the records that write something, 0 when none
// does: the length the target needs. It is at most 0xFFFFFF + 0xFFFF, so it
// cannot overflow. When the apply pass does, `reach_or_records` receives the
// number of records it wrote into the target (a run of length 0 writes
// nothing and is not counted). Prints and closes nothing.
Outcome run_record_loop(os::Handle input, os::Handle target, uint32_t stream_left, Pass pass,
                        uint32_t& reach_or_records);

// The same, for a caller that needs neither number.
inline Outcome run_record_loop(os::Handle input, os::Handle target, uint32_t stream_left,
                               Pass pass) {
  uint32_t reach_or_records = 0;
  return run_record_loop(input, target, stream_left, pass, reach_or_records);
}

}  // namespace korvanel::patcher

#endif  // KORVANEL_PATCHER_RECORD_LOOP_H
