#include "format/pe.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvanel::format {
namespace {

using Bytes = std::vector<uint8_t>;

// The checksum reckoned another way: the field zeroed in a copy, all words
// summed wide and folded once at the end.
uint32_t wide_checksum(Bytes file, size_t field) {
  for (size_t i = field; i < field + 4 && i < file.size(); ++i) file[i] = 0;
  uint64_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    sum += file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum + file.size());
}

// Bytes that make every word differ and carry often.
Bytes sample(size_t size) {
  Bytes file(size);
  for (size_t i = 0; i < size; ++i) file[i] = uint8_t(0xFF - i * 37);
  return file;
}

TEST(PeChecksum, SkipsTheFieldWhereverItLiesAndInAnyPieces) {
  struct Case {
    size_t size;
    uint32_t field;
    size_t piece;
  };
  const Case cases[] = {
      {9, 0, 9},          // field at the start
      {200, 88, 200},     // field inside, whole file in one piece
      {200, 88, 1},       // byte by byte
      {201, 87, 3},       // odd field offset, odd length, pieces across the field
      {200, 196, 7},      // field ends the file
      {199, 197, 64},     // file ends inside the field
      {150, 1000, 50},    // field behind the file: nothing skipped
      {70000, 40001, 65535},  // pieces of the largest size, a carry-heavy sum
  };
  for (const Case& c : cases) {
    const Bytes file = sample(c.size);
    PeChecksum checksum{c.field};
    for (size_t at = 0; at < file.size(); at += c.piece) {
      const size_t count = std::min(c.piece, file.size() - at);
      checksum.add(file.data() + at, uint16_t(count));
    }
    EXPECT_EQ(checksum.value(), wide_checksum(file, c.field))
        << c.size << " bytes, field at " << c.field << ", pieces of " << c.piece;
  }
}

TEST(PeChecksum, FieldBytesDoNotCount) {
  Bytes file = sample(120);
  const uint32_t field = 64;
  const auto sum = [&] {
    PeChecksum checksum{field};
    checksum.add(file.data(), uint16_t(file.size()));
    return checksum.value();
  };
  const uint32_t before = sum();
  for (uint32_t i = field; i < field + 4; ++i) file[i] ^= 0x5A;
  EXPECT_EQ(sum(), before);
  file[field + 4] ^= 0x5A;
  EXPECT_NE(sum(), before);
}

TEST(PeLayout, HeadersFitOnlyInsideTheFile) {
  struct Case {
    uint32_t pe, offset, count, file_size;
    bool fits;
  };
  const Case cases[] = {
      {0x80, 152, 8, 0x80 + 160, true},       // the last 8 bytes of the file
      {0x80, 152, 8, 0x80 + 159, false},      // one byte short
      {0, 152, 8, 160, true},
      {0, 152, 8, 159, false},                // file smaller than the field's offset
      {0xFFFFFFF0, 152, 8, 0x1000, false},    // pe + offset would wrap
      {0xFFFFFFFF, 64, 4, 0xFFFFFFFF, false},
      {0xFFFFFFFF - 68, 64, 4, 0xFFFFFFFF, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pe_headers_fit(c.pe, c.offset, c.count, c.file_size), c.fits)
        << "pe " << c.pe << " offset " << c.offset << " count " << c.count << " file "
        << c.file_size;
  }
}

TEST(PeLayout, SignedOnlyWithATableThatEndsTheFileBehindTheSections) {
  struct Case {
    uint32_t sections_end, table, table_size, file_size;
    bool is_signed;
  };
  const Case cases[] = {
      {1000, 1008, 92, 1100, true},         // padding, then the table up to the end
      {1000, 1000, 100, 1100, true},        // the table right behind the sections
      {1000, 1008, 91, 1100, false},        // table ends before the file does
      {1000, 1008, 93, 1100, false},        // table reaches past the end
      {1000, 1100, 0, 1100, false},         // empty table at the end
      {1000, 0, 0, 0, false},
      {0, 10, 0xFFFFFFFF, 1100, false},     // the sum wraps below the start
      {1009, 1008, 92, 1100, false},        // table begins inside the sections
      {0, 0, 1100, 1100, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_is_signed(c.sections_end, c.table, c.table_size, c.file_size), c.is_signed)
        << "sections end " << c.sections_end << " table " << c.table << "+" << c.table_size
        << " file " << c.file_size;
  }
}

}  // namespace
}  // namespace korvanel::format
