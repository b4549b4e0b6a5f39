// DOS file names on a POSIX file system, for the Patcher's target: each part
// of the name is matched to a directory entry by the rules of
// format/names.h, as DOS reads it, uncut. A DOS name's bytes are in
// code page 437 (format/code_page_437.h), this file system's names in UTF-8:
// a name outside ASCII is matched as spelled, but for its ASCII letters' case.
#ifndef KORVANEL_PLATFORM_POSIX_DOS_NAMES_H
#define KORVANEL_PLATFORM_POSIX_DOS_NAMES_H

#include <stddef.h>

namespace korvanel::os::posix {

// Writes into `path` (room for `capacity` bytes) the path of this system that
// the DOS name `dos_name` means: each character of code page 437 in UTF-8,
// '\' as '/', and each part that does not exist as spelled takes the
// spelling of the one entry of its directory that reads alike as a long name
// (format::read_name): equal but for ASCII letter case, the dots and spaces
// at its end and the spaces in front of its first '.'. False when the name
// is empty or too long, or a part matches no entry or more than one.
bool find_dos_name(const char* dos_name, char* path, size_t capacity);

}  // namespace korvanel::os::posix

#endif  // KORVANEL_PLATFORM_POSIX_DOS_NAMES_H
