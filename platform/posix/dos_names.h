// DOS file names on a POSIX file system, for the Patcher's target: DOS
// separates directories with '\', ignores letter case, and pads a name and
// its extension with spaces, so spaces at their ends do not count.
#ifndef KORVANEL_PLATFORM_POSIX_DOS_NAMES_H
#define KORVANEL_PLATFORM_POSIX_DOS_NAMES_H

#include <stddef.h>

namespace korvanel::os::posix {

// Writes into `path` (room for `capacity` bytes) the path of this system that
// the DOS name `dos_name` means: '\' becomes '/', and each part that does not
// exist as spelled takes the spelling of the one entry of its directory that
// DOS would read as the same name: equal but for ASCII letter case and for
// spaces at the end of the name or in front of a '.'. False when the name is
// empty or too long, or a part matches no entry or more than one.
bool find_dos_name(const char* dos_name, char* path, size_t capacity);

}  // namespace korvanel::os::posix

#endif  // KORVANEL_PLATFORM_POSIX_DOS_NAMES_H
