// The one place where a system call interrupted by a signal is tried again.
#ifndef KORVANEL_PLATFORM_POSIX_RETRY_H
#define KORVANEL_PLATFORM_POSIX_RETRY_H

#include "platform/posix/system_calls.h"

namespace korvanel::os::posix {

// Calls `call` (a system call of system_calls.h) until it ends other than
// with EINTR, and returns its result.
template <typename Call>
inline long retry_interrupted(Call call) {
  for (;;) {
    const long result = call();
    if (result != -sys::interrupted) return result;
  }
}

}  // namespace korvanel::os::posix

#endif  // KORVANEL_PLATFORM_POSIX_RETRY_H
