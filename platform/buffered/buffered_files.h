// The file services of platform/files.h (seek, read, write, flush, close and
// the record buffer) over a read cache and a write-back window, for platforms
// whose every request is a system call. Platform-neutral: it reaches files
// only through platform/buffered/primitives.h.
//
// A platform's opens hand each new handle to `track`; every other file
// service of files.h is then this layer's.
#ifndef KORVANEL_PLATFORM_BUFFERED_BUFFERED_FILES_H
#define KORVANEL_PLATFORM_BUFFERED_BUFFERED_FILES_H

#include "platform/files.h"

namespace korvanel::os::buffered {

// Starts buffering a handle just opened, when it is a regular file; other
// handles (devices, pipes) take the plain calls. A slot still held for the
// same handle number belongs to a handle closed around this layer and is
// dropped.
void track(Handle handle);

// Writes out what is pending for `handle` and stops buffering it, without
// closing it: for a caller that closes the handle itself and needs the
// close's result. True when every write made through the layer reached the
// file.
bool release(Handle handle);

}  // namespace korvanel::os::buffered

#endif  // KORVANEL_PLATFORM_BUFFERED_BUFFERED_FILES_H
