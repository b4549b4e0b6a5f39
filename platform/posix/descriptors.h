// How the POSIX layer's own code turns a descriptor into a handle of the
// file seam.
#ifndef KORVANEL_PLATFORM_POSIX_DESCRIPTORS_H
#define KORVANEL_PLATFORM_POSIX_DESCRIPTORS_H

#include "platform/files.h"

namespace korvanel::os::posix {

// Makes the descriptor `fd` (the result of an open: negative for a failed
// one) the handle `handle` and hands it to the buffered file layer. Handles
// are DOS-sized: a descriptor that does not fit is closed and refused.
bool adopt_descriptor(int fd, Handle& handle);

}  // namespace korvanel::os::posix

#endif  // KORVANEL_PLATFORM_POSIX_DESCRIPTORS_H
