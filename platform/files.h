// The file seam both of korvanel's programs stand on: files and the record
// buffer.
//
// The maker and the Patcher reach files only through these free functions.
// Each platform implements them once (platform/posix, platform/dos,
// platform/win32, and the in-memory fake the tests use); the build links
// exactly one implementation. The shapes follow the DOS services the programs
// were designed around: 16-bit handles, byte counts of at most 65,535 per
// request. The consoles are seams of their own: patcher_console.h for the
// Patcher, maker_services.h for the maker.
//
// Every function that can fail returns false on failure and leaves its out
// parameters unspecified. No function allocates memory or throws.
#ifndef KORVANEL_PLATFORM_FILES_H
#define KORVANEL_PLATFORM_FILES_H

#include <stdint.h>

namespace korvanel::os {

// A file handle as DOS hands them out. `no_handle` marks a handle that is not open.
using Handle = uint16_t;
inline constexpr Handle no_handle = 0xFFFF;

enum class Access : uint8_t {
  read_only = 0,   // DOS open mode 0
  read_write = 2,  // DOS open mode 2
};

enum class Origin : uint8_t {
  start = 0,    // distance counted from the first byte
  current = 1,  // distance counted from the current position
  end = 2,      // distance counted from the end (usually negative)
};

// --- Files -----------------------------------------------------------------

// Opens an existing file by a path of this platform. No translation of the name.
bool open_existing(const char* path, Access access, Handle& handle);

// The path under which the running program's own executable file opens:
// `argument0` when the platform takes it as one, otherwise whatever path the
// platform knows for the running program; null when it knows none.
// `argument0` may be null. The text stays valid for the whole run.
const char* own_file_path(const char* argument0);

// Opens the running program's own executable file for reading.
inline bool open_own_file(const char* argument0, Handle& handle) {
  const char* const path = own_file_path(argument0);
  return path != nullptr && open_existing(path, Access::read_only, handle);
}

// How the Patcher's target is named: by the trailer's DOS name, or by a
// path the user gave on the Patcher's command line.
enum class TargetNaming : uint8_t { dos_name, given_path };

// Opens the Patcher's target for reading and writing: only an existing
// regular file that may be written. A DOS name (`naming` dos_name) is
// resolved the way DOS resolves it, relative to the current directory when it
// has no directory part: on DOS this is `open_existing(name, read_write)`;
// elsewhere the platform maps '\' separators and letter case. A given path is
// a path of this platform as the user gave it (relative to the current
// directory, or absolute; on Windows UTF-8, as every path of the seam).
bool open_target(const char* name, TargetNaming naming, Handle& handle);

// True when the target that `name` names (in the way `naming` says) is the
// very file at `own_path` (an own_file_path result), however either is
// spelled: another letter case, another drive or directory spelling, a link.
// False when they are two files, or either names none.
bool is_own_file(const char* own_path, const char* name, TargetNaming naming);

// Moves the file position; `position` receives the new position from the
// start. A position before the start of the file is not a failure on every
// platform (DOS allows it); reads from there deliver nothing.
bool seek(Handle handle, Origin origin, int32_t distance, uint32_t& position);

// Reads up to `count` bytes. `done` is the number delivered (0 at the end).
bool read(Handle handle, void* buffer, uint16_t count, uint16_t& done);

// Reads exactly `count` bytes: false when the read fails or delivers fewer.
inline bool read_exact(Handle handle, void* buffer, uint16_t count) {
  uint16_t done = 0;
  return read(handle, buffer, count, done) && done == count;
}

// Writes `count` bytes. `done` is the number written; fewer than asked means
// the device is full.
bool write(Handle handle, const void* buffer, uint16_t count, uint16_t& done);

// Completes every write made to `handle` so far and reports whether all of
// them reached the file. Platforms that write through return true.
bool flush(Handle handle);

// Cuts the file to its first `length` bytes; `length` is at most the file's
// length now. The handle's position afterwards is unspecified: seek before
// the next read or write.
bool truncate(Handle handle, uint32_t length);

// Closes the handle, which is closed afterwards whatever the result. False
// when the platform reported an error: where a close is what writes out the
// file's last buffered data and its directory entry (DOS), that is a write
// failure. A caller that has only read the file may ignore it.
bool close(Handle handle);

// --- The record buffer -----------------------------------------------------
//
// 65,536 bytes that hold one IPS record while the Patcher moves it from its own
// file to the target. The platform owns the storage because where it can live
// is a platform matter (in real-mode DOS it needs a 64 KiB segment of its own).
// Every operation works on the buffer's first `count` bytes.

inline constexpr uint32_t record_buffer_size = 65536;

bool read_into_record_buffer(Handle handle, uint16_t count, uint16_t& done);
void fill_record_buffer(uint8_t value, uint16_t count);
bool write_from_record_buffer(Handle handle, uint16_t count, uint16_t& done);

}  // namespace korvanel::os

#endif  // KORVANEL_PLATFORM_FILES_H
