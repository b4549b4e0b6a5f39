// The file services of platform/files.h for real-mode DOS, shared by both
// programs. Handles, modes and origins are DOS's own, so this is a direct
// mapping onto INT 21h.
#include "platform/dos/canonical_names.h"
#include "platform/dos/int21.h"
#include "platform/files.h"

namespace korvanel::dos {
namespace {

// Function 60h writes at most 128 bytes.
constexpr uint16_t canonical_capacity = 128;
char canonical_path[canonical_capacity];
char canonical_other[canonical_capacity];

}  // namespace

bool same_canonical_name(const char* path, const char* other_path) {
  if (!canonical_name(path, canonical_path).ok ||
      !canonical_name(other_path, canonical_other).ok) {
    return false;
  }
  for (const char *a = canonical_path, *b = canonical_other; *a == *b; ++a, ++b) {
    if (*a == '\0') return true;
  }
  return false;
}

}  // namespace korvanel::dos

namespace korvanel::os {

// Both programs open with function 3Dh the files they read: their own file
// and the maker's IPS file, which a patch executable must keep below 2 GiB
// (the maker refuses a longer one) and so below the FAT32 size that 3Dh
// cannot open.
bool open_existing(const char* path, Access access, Handle& handle) {
  const dos::Reply reply = dos::open_file(path, static_cast<uint8_t>(access));
  handle = static_cast<Handle>(reply.value);
  return reply.ok;
}

// Both programs' entries hand the path DOS recorded for them
// (dos::program_path(), null when there is none) as argument 0.
const char* own_file_path(const char* argument0) { return argument0; }

// A target may be of any size: on FAT32 (DOS 7.10 and later) function 3Dh
// fails for a file of 2 GiB or more, which only 6Ch with its extended-size
// flag opens; earlier DOS knows no such flag, and there 3Dh opens every file
// it has. A path the user gives is a DOS name too.
bool open_target(const char* dos_name, TargetNaming, Handle& handle) {
  const uint16_t version = dos::version();
  const uint8_t mode = static_cast<uint8_t>(Access::read_write);
  const dos::Reply reply = uint16_t(version << 8 | version >> 8) >= 0x070A
                               ? dos::extended_open(dos_name, mode | dos::extended_size)
                               : dos::open_file(dos_name, mode);
  handle = static_cast<Handle>(reply.value);
  return reply.ok;
}

bool is_own_file(const char* own_path, const char* name, TargetNaming) {
  return dos::same_canonical_name(own_path, name);
}

bool seek(Handle handle, Origin origin, int32_t distance, uint32_t& position) {
  const dos::Reply reply = dos::move_file_pointer(handle, static_cast<uint8_t>(origin), distance);
  position = reply.value;
  return reply.ok;
}

bool read(Handle handle, void* buffer, uint16_t count, uint16_t& done) {
  const dos::Reply reply =
      dos::read_file(handle, buffer, count);
  done = static_cast<uint16_t>(reply.value);
  return reply.ok;
}

bool write(Handle handle, const void* buffer, uint16_t count, uint16_t& done) {
  // DOS truncates the file when asked to write 0 bytes; writing nothing must
  // leave the file as it is.
  done = 0;
  if (count == 0) return true;
  const dos::Reply reply =
      dos::write_file(handle, buffer, count);
  done = static_cast<uint16_t>(reply.value);
  return reply.ok;
}

// DOS keeps the file's new length and its buffered sectors until a handle
// on it is closed. Closing a duplicate of the handle (45h, then 3Eh) writes
// them out and updates the directory entry (DOS 3.0 and later) while the
// original stays open, so a failure shows here, before success is reported.
bool flush(Handle handle) {
  const dos::Reply duplicate = dos::duplicate_handle(handle);
  return duplicate.ok && dos::close_file(static_cast<uint16_t>(duplicate.value)).ok;
}

// A write of 0 bytes sets the file's length to its position.
bool truncate(Handle handle, uint32_t length) {
  return dos::move_file_pointer(handle, 0, int32_t(length)).ok &&
         dos::write_file(handle, nullptr, 0).ok;
}

// DOS writes out the file's buffered sectors and its directory entry here.
bool close(Handle handle) { return dos::close_file(handle).ok; }

}  // namespace korvanel::os
