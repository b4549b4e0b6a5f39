// What the POSIX output code tells the POSIX file layer; not part of the seam.
#ifndef KORVANEL_PLATFORM_POSIX_FILES_INTERNAL_H
#define KORVANEL_PLATFORM_POSIX_FILES_INTERNAL_H

#include "platform/files.h"

namespace korvanel::os::posix {

// Declares that `handle` can name no file the layer caches or holds writes
// for (a file just created, or a device), so its calls need no check against
// them. no_handle withdraws the declaration.
void set_unshared_handle(Handle handle);

}  // namespace korvanel::os::posix

#endif  // KORVANEL_PLATFORM_POSIX_FILES_INTERNAL_H
