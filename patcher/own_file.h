// How the Patcher moves in its own file: always counting back from the end,
// where the trailer is, so that positions past 2 GiB from the start stay in
// reach of a signed 32-bit seek.
#ifndef KORVANEL_PATCHER_OWN_FILE_H
#define KORVANEL_PATCHER_OWN_FILE_H

#include <stdint.h>

#include "platform/files.h"

namespace korvanel::patcher {

// The furthest a seek reaches back from a file's end: positions are sought by
// a signed 32-bit distance from there, which reaches past 2 GiB from the start.
inline constexpr uint32_t max_seek_back = 0x80000000u;

// Stands `own` `distance` bytes before its end (at most max_seek_back).
bool seek_back(os::Handle own, uint32_t distance);

}  // namespace korvanel::patcher

#endif  // KORVANEL_PATCHER_OWN_FILE_H
