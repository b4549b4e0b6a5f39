#include "platform/posix/dos_names.h"

#include <stdint.h>

#include "format/bytes.h"
#include "format/names.h"
#include "platform/posix/retry.h"
#include "platform/posix/system_calls.h"

namespace korvanel::os::posix {
namespace {

// The longest name of a directory entry, and room for one with its NUL.
constexpr size_t name_room = 256;

bool same_bytes(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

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
      format::read_name(part, uint32_t(part_length), format::Cut::none, wanted);
  if (wanted_length == 0) return false;

  path[length] = '\0';
  const long directory = retry_interrupted([&] {
    return sys::openat(sys::current_directory, length == 0 ? "." : path,
                       sys::open_read_only | sys::open_directory | sys::open_close_on_exec);
  });
  if (directory < 0) return false;
  alignas(8) uint8_t entries[2048];
  char spelling[name_room];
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
          format::read_name(name, uint32_t(name_length), format::Cut::none, reading) ==
              wanted_length &&
          same_bytes(reading, wanted, wanted_length)) {
        for (size_t i = 0; i < name_length; ++i) spelling[i] = name[i];
        spelling_length = name_length;
        ++matches;
      }
      if (entry_length == 0) break;  // never from the kernel; not to loop forever
      at += entry_length;
    }
  }
  sys::close(int(directory));
  if (matches != 1 || spelling_length >= capacity - length) return false;
  for (size_t i = 0; i < spelling_length; ++i) path[length + i] = spelling[i];
  length += spelling_length;
  return true;
}

// Appends to `path[0..length)` the part `part[0..part_length)` of a DOS
// name: as spelled when an entry of that name exists, otherwise the one
// entry that DOS would take for it.
bool append_part(char* path, size_t& length, size_t capacity, const char* part,
                 size_t part_length) {
  if (part_length >= capacity - length) return false;
  for (size_t i = 0; i < part_length; ++i) path[length + i] = part[i];
  path[length + part_length] = '\0';
  sys::FileStatus status;
  if (sys::newfstatat(sys::current_directory, path, status, sys::no_follow) == 0) {
    length += part_length;
    return true;
  }
  return append_dos_match(path, length, capacity, part, part_length);
}

}  // namespace

bool find_dos_name(const char* dos_name, char* path, size_t capacity) {
  if (capacity == 0 || dos_name[0] == '\0') return false;
  size_t length = 0;
  for (const char* part = dos_name;;) {
    size_t part_length = 0;
    while (part[part_length] != '\0' && part[part_length] != '\\' && part[part_length] != '/') {
      ++part_length;
    }
    if (part_length > 0 && !append_part(path, length, capacity, part, part_length)) return false;
    if (part[part_length] == '\0') break;
    if (length + 1 >= capacity) return false;
    path[length++] = '/';
    part += part_length + 1;
  }
  path[length] = '\0';
  return true;
}

}  // namespace korvanel::os::posix
