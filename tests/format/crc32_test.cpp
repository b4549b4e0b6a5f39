#include "format/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace korvanel::format {
namespace {

uint32_t crc_of(const std::string& text) {
  return crc32(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
}

// The check values that zlib's crc32 and `cksum -a crc32b` give.
TEST(Crc32, GivesTheValuesOtherToolsGive) {
  struct Case {
    std::string bytes;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(1, '\0'), 0xD202EF8Du},
      {std::string(4, '\xFF'), 0xFFFFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(crc_of(c.bytes), c.crc) << c.bytes;
}

}  // namespace
}  // namespace korvanel::format
