// The guard check: whether the target is the file a guarded patch was made
// for (format/record.h describes the record and what it sums).
#ifndef KORVANEL_PATCHER_GUARD_H
#define KORVANEL_PATCHER_GUARD_H

#include <stdint.h>

#include "patcher/patcher.h"
#include "platform/files.h"

namespace korvanel::patcher {

// The target's bytes go through a static buffer of this many bytes. More
// than half the read cache of platform/buffered (64 KiB), so that where that
// layer serves the files each read of the target goes straight into it, and
// the cache stays with the own file, whose guard ranges the check reads by
// turns with the target: with a buffer of 4 KiB, each turn refilled the cache
// from the other file, and a dense patch's check read both files several
// times over. On DOS, the larger reads are fewer calls of the system.
inline constexpr uint16_t scan_buffer_size = 36864;

// Reads the records that stand from `records_back` to `stream_back` bytes
// before the end of the own file (the stub's end and the stream's start), and
// when one is a guard, reads the target once from where it stands, its start
// as opened, to its end against it. Writes nothing and prints nothing. Returns
// - Failure::none when the patch is to be applied: no guard is there, or the
//   target is the original or a state a run of this patch left half way;
// - Failure::already_patched when the target is the result;
// - Failure::wrong_file for any other target;
// - Failure::invalid_patch when a record is damaged or cannot be read
//   (a record of a kind this Patcher does not know is stepped over);
// - Failure::read when the target cannot be read;
// - Failure::seek when the own file cannot be put back behind the stream's
//   header.
// Each record is read in pieces through the scan buffer, its ranges in
// pieces of their own while the target is read: nothing is held whole. When it
// returns none the own file stands behind the stream's header, as the stream's
// test left it; the target's position is unspecified.
Failure check_guard(os::Handle own, os::Handle target, uint32_t records_back,
                    uint32_t stream_back);

}  // namespace korvanel::patcher

#endif  // KORVANEL_PATCHER_GUARD_H
