// The file services as the plain POSIX calls make them, for the tests and
// the fuzz target of the buffered file layer to compare its results with.
#ifndef KORVANEL_TESTS_PLATFORM_POSIX_PLAIN_CALLS_H
#define KORVANEL_TESTS_PLATFORM_POSIX_PLAIN_CALLS_H

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/files.h"

namespace korvanel::posix_test {

// The file services as plain calls on a descriptor, one system call each way:
// what the layer's results must equal.
struct Plain {
  int fd = -1;
  uint8_t record_buffer[os::record_buffer_size] = {};

  bool seek(os::Origin origin, int32_t distance, uint32_t& position) {
    const int whence = origin == os::Origin::start     ? SEEK_SET
                       : origin == os::Origin::current ? SEEK_CUR
                                                       : SEEK_END;
    const off_t base = lseek(fd, 0, whence);
    if (base < 0) return false;
    const off_t wanted = base + distance;
    const off_t result = wanted < 0 ? lseek(fd, 0, SEEK_END) : lseek(fd, wanted, SEEK_SET);
    if (result < 0) return false;
    position = uint32_t(wanted);
    return true;
  }
  bool read(uint8_t* buffer, uint16_t count, uint16_t& done) {
    done = 0;
    while (done < count) {
      const ssize_t got = ::read(fd, buffer + done, count - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) break;
      done = uint16_t(done + got);
    }
    return true;
  }
  bool write(const uint8_t* buffer, uint16_t count, uint16_t& done) {
    done = 0;
    while (done < count) {
      const ssize_t put = ::write(fd, buffer + done, count - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done = uint16_t(done + put);
    }
    return true;
  }
  bool truncate(uint32_t length) { return ftruncate(fd, off_t(length)) == 0; }
};

}  // namespace korvanel::posix_test

#endif  // KORVANEL_TESTS_PLATFORM_POSIX_PLAIN_CALLS_H
