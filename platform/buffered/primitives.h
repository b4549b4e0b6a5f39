// The plain file calls a platform gives the buffered file layer
// (buffered_files.cpp), one small function each over the platform's own
// calls. The layer implements the file services of platform/files.h on top of
// them; a platform that uses it implements only these and its opens.
//
// Each returns false on failure, as the platform's call reported it. Short
// reads and writes are the layer's to complete, not the platform's.
#ifndef KORVANEL_PLATFORM_BUFFERED_PRIMITIVES_H
#define KORVANEL_PLATFORM_BUFFERED_PRIMITIVES_H

#include <stdint.h>

#include "platform/files.h"

namespace korvanel::os::primitive {

// What tells two handles on the same file apart from handles on different
// ones: a volume (device) and the file's number on it.
struct FileIdentity {
  uint64_t volume;
  uint64_t file;
};

inline bool same_identity(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.file == b.file;
}

// The identity of the regular file `handle` has open. False for anything
// else (a device, a pipe, a console) and for a handle that is not open.
bool identify_regular_file(Handle handle, FileIdentity& identity);

// The current length of the file. May move the handle's own position, which
// only the plain sequential calls below depend on.
bool file_size(Handle handle, int64_t& size);

// Reads up to `count` bytes from byte `at` of the file with one call; `done`
// counts what it delivered, 0 at or past the end of the file. Leaves the
// handle's own position as it may.
bool read_at(Handle handle, uint8_t* buffer, uint32_t count, int64_t at, uint32_t& done);

// Writes up to `count` bytes at byte `at` with one call; `done` counts what
// it took (0 on a full device).
bool write_at(Handle handle, const uint8_t* data, uint32_t count, int64_t at, uint32_t& done);

// The plain sequential calls, one call each, for the handles the layer does
// not buffer (devices, pipes, and files beyond its table). `done` is 0 at the
// end of the input.
bool read(Handle handle, uint8_t* buffer, uint16_t count, uint16_t& done);
bool write(Handle handle, const uint8_t* data, uint16_t count, uint16_t& done);

// Moves the handle's own position to `distance` from `origin` and reports the
// new position. A position before the start of the file is a failure here.
bool seek(Handle handle, Origin origin, int64_t distance, int64_t& position);

// Sets the file's length to `length` bytes with one call.
bool set_length(Handle handle, int64_t length);

// Completes the writes made to the file so far, where the platform holds
// them back (Windows' FlushFileBuffers), so that a failure shows before
// success is reported. True when every write reached the file.
bool commit(Handle handle);

// Closes the handle; true when the platform reported no error.
bool close(Handle handle);

}  // namespace korvanel::os::primitive

#endif  // KORVANEL_PLATFORM_BUFFERED_PRIMITIVES_H
