// The guard a maker writes for an original file (format/record.h): what the
// Patcher checks a target against before it writes anything.
#ifndef KORVANEL_MAKER_GUARD_H
#define KORVANEL_MAKER_GUARD_H

#include <stdint.h>

#include "platform/files.h"

namespace korvanel::maker {

enum class GuardOutcome : uint8_t {
  made,                // the sums are complete
  ips_invalid,         // the stream's records do not parse up to "EOF"
  original_unreadable, // a read of the original failed
  unchanged,           // the patch leaves the original as it is: nothing to guard
};

// Computes the guard of the IPS file `ips` (tested, at any position) for
// the original open on `original`, read once from its start to its end (its
// length counted in 64 bits). The result's bytes in the records' reach are
// built window by window in the platform's guard window (os::guard_window):
// the original's bytes of the window, then every record in stream order
// over them (a later one wins), with a bitmap of the positions written.
// `unchanged` when the result is the original, as the Patcher would judge it:
// the same length and the same sum over the written positions.
GuardOutcome compute_guard(os::Handle ips, os::Handle original);

// The guard's length in bytes, after compute_guard made it.
uint32_t guard_length();

// How the guard's bytes go out: `count` bytes to `output`; false on failure.
using GuardWrite = bool (*)(os::Handle output, const uint8_t* bytes, uint16_t count);

// Writes the guard computed last to `output` through `write`, reading the IPS
// file `ips` again where the window could not hold the whole reach. False
// when a read or a write fails.
bool write_guard(os::Handle ips, os::Handle output, GuardWrite write);

}  // namespace korvanel::maker

#endif  // KORVANEL_MAKER_GUARD_H
