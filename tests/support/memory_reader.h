// A Reader for the locator (format/locator.h) over a file held in memory. A
// seek outside the file, which the locator must never ask for, fails the
// test; `fail_read` makes the read of that number (1 the first) fail.
#ifndef KORVANEL_TESTS_SUPPORT_MEMORY_READER_H
#define KORVANEL_TESTS_SUPPORT_MEMORY_READER_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace korvanel::testing {

struct MemoryReader {
  static constexpr uint32_t header_reach = 0xFFFFFFFFu;

  const std::vector<uint8_t>& file;
  uint32_t fail_read = 0;
  uint32_t reads = 0;
  size_t at = 0;

  bool seek(uint32_t offset) {
    EXPECT_LE(offset, file.size()) << "a seek past the file's end";
    if (offset > file.size()) return false;
    at = offset;
    return true;
  }
  bool read(uint8_t* bytes, uint16_t count) {
    if (++reads == fail_read || count > file.size() - at) return false;
    std::copy_n(file.begin() + long(at), count, bytes);
    at += count;
    return true;
  }
};

}  // namespace korvanel::testing

#endif  // KORVANEL_TESTS_SUPPORT_MEMORY_READER_H
