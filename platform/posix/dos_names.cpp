#include "platform/posix/dos_names.h"

#include <stdint.h>

#include "format/bytes.h"
#include "format/code_page_437.h"
#include "format/names.h"
#include "platform/posix/retry.h"
#include "platform/posix/system_calls.h"

namespace korvanel::os::posix {
namespace {

// The longest name of a directory entry, and room for one with its NUL.
constexpr size_t name_room = 256;

// Finds, in the directory `path[0..length)` (the current one when `length`
// is 0), the entry that DOS reads as it reads `part[0..part_length)`, and
// appends its spelling to `path` (room for `capacity` bytes), `length`
// growing by it. Two such entries (TOOL.EXE and Tool.exe, or T.BIN and
// "T.BIN ") are no match: which one DOS would mean cannot be told, and
// patching the wrong one would spoil it.
bool append_dos_match(char* path, size_t& length, size_t capacity, const char* part,
                      size_t part_length) {
  if (part_length >= name_room) return false;
  char wanted[name_room];
  const size_t wanted_length =
      format::read_name(part, uint32_t(part_length), format::Reading::long_name, wanted);
  if (wanted_length == 0) return false;

  // `part` may stand in `path` behind `length`: it is read by now.
  path[length] = '\0';
  const long directory = retry_interrupted([&] {
    return sys::openat(sys::current_directory, length == 0 ? "." : path,
                       sys::open_read_only | sys::open_directory | sys::open_close_on_exec);
  });
  if (directory < 0) return false;
  // The one entry that matches takes the part's place in `path`, which holds
  // `capacity` bytes: the part is read by now.
  char* const spelling = path + length;
  alignas(8) uint8_t entries[2048];
  size_t spelling_length = 0;
  int matches = 0;
  for (;;) {
    const long filled =
        retry_interrupted([&] { return sys::getdents64(int(directory), entries, sizeof entries); });
    if (filled <= 0) {
      if (filled < 0) matches = 0;  // an unread rest could hold a second match
      break;
    }
    for (long at = 0; at < filled;) {
      const uint16_t entry_length = format::load_u16_le(entries + at + sys::entry_length_offset);
      const char* const name = reinterpret_cast<const char*>(entries + at + sys::entry_name_offset);
      size_t name_length = 0;
      while (name_length < name_room && name[name_length] != '\0') ++name_length;
      char reading[name_room];
      if (name_length < name_room &&
          format::read_name(name, uint32_t(name_length), format::Reading::long_name, reading) ==
              wanted_length &&
          format::bytes_equal(reinterpret_cast<const uint8_t*>(reading), wanted,
                              uint32_t(wanted_length))) {
        // A spelling too long for the room fails below, a second match too.
        spelling_length = name_length;
        if (length + name_length < capacity) __builtin_memcpy(spelling, name, name_length);
        ++matches;
      }
      if (entry_length == 0) break;  // never from the kernel; not to loop forever
      at += entry_length;
    }
  }
  sys::close(int(directory));
  if (matches != 1 || length + spelling_length >= capacity) return false;
  length += spelling_length;
  return true;
}

// Makes the part of a DOS name that `path[length..spelled)` spells (in this
// file system's UTF-8) part of `path[0..length)`: as spelled when an entry
// of that name exists, otherwise the one entry that DOS would take for it.
bool append_part(char* path, size_t& length, size_t spelled, size_t capacity) {
  path[spelled] = '\0';
  sys::FileStatus status;
  if (sys::newfstatat(sys::current_directory, path, status, sys::no_follow) == 0) {
    length = spelled;
    return true;
  }
  return append_dos_match(path, length, capacity, path + length, spelled - length);
}

}  // namespace

bool find_dos_name(const char* dos_name, char* path, size_t capacity) {
  if (capacity == 0 || dos_name[0] == '\0') return false;
  size_t length = 0;
  for (const char* part = dos_name;;) {
    // The part as this file system spells it: each character of code page
    // 437 in UTF-8, written where it is to stand.
    size_t spelled = length;
    const char* end = part;
    for (; *end != '\0' && *end != '\\' && *end != '/'; ++end) {
      if (spelled + 3 >= capacity) return false;  // room for a character and the NUL
      spelled += format::code_page_437_to_utf8(uint8_t(*end), path + spelled);
    }
    if (spelled > length && !append_part(path, length, spelled, capacity)) return false;
    if (*end == '\0') break;
    if (length + 1 >= capacity) return false;
    path[length++] = '/';
    part = end + 1;
  }
  path[length] = '\0';
  return true;
}

}  // namespace korvanel::os::posix
