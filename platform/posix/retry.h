// The one place where a POSIX call interrupted by a signal is tried again.
#ifndef KORVANEL_PLATFORM_POSIX_RETRY_H
#define KORVANEL_PLATFORM_POSIX_RETRY_H

#include <errno.h>

namespace korvanel::os::posix {

// Calls `call` until it ends other than with EINTR, and returns its result.
template <typename Call>
inline auto retry_interrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace korvanel::os::posix

#endif  // KORVANEL_PLATFORM_POSIX_RETRY_H
