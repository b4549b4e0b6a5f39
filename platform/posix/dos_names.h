// DOS file names on a POSIX file system, for the Patcher's target: DOS
// separates directories with '\' and ignores letter case.
#ifndef KORVANEL_PLATFORM_POSIX_DOS_NAMES_H
#define KORVANEL_PLATFORM_POSIX_DOS_NAMES_H

#include <stddef.h>

namespace korvanel::os::posix {

// Writes into `path` (room for `capacity` bytes) the path of this system that
// the DOS name `dos_name` means: '\' becomes '/', and each part that does not
// exist as spelled takes the spelling of the one entry of its directory that
// matches it without regard to ASCII letter case. False when the name is
// empty or too long, or a part matches no entry or more than one.
bool find_dos_name(const char* dos_name, char* path, size_t capacity);

}  // namespace korvanel::os::posix

#endif  // KORVANEL_PLATFORM_POSIX_DOS_NAMES_H
