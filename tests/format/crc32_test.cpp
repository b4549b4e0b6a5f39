#include "format/crc32.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/guard_builder.h"

namespace korvanel::format {
namespace {

uint32_t crc_of(const std::string& text) {
  return crc32(0, reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
}

TEST(Crc32, MatchesTheKnownValues) {
  struct Case {
    std::string text;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0},
      {"a", 0xE8B7BE43},
      {"123456789", 0xCBF43926},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(crc_of(c.text), c.crc);
  }
}

TEST(Crc32, PiecesChainToTheCrcOfTheWhole) {
  testing::Bytes bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 13);
  const uint32_t whole = testing::reference_crc32(bytes);
  for (uint32_t cut : {0u, 1u, 255u, 256u, 999u, 1000u}) {
    SCOPED_TRACE(cut);
    const uint32_t front = crc32(0, bytes.data(), cut);
    EXPECT_EQ(crc32(front, bytes.data() + cut, uint32_t(bytes.size()) - cut), whole);
  }
}

// Every length through several steps of four and the bytes behind them, from
// every start within a word: each way a stretch splits into steps and a tail.
TEST(Crc32, EveryLengthFromEveryStartMatchesTheBitwiseOne) {
  testing::Bytes bytes(64);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 151 + 89);
  for (uint32_t start = 0; start < 4; ++start) {
    for (uint32_t count = 0; start + count <= bytes.size(); ++count) {
      SCOPED_TRACE(::testing::Message() << "start " << start << ", count " << count);
      const testing::Bytes stretch(bytes.begin() + start, bytes.begin() + start + count);
      EXPECT_EQ(crc32(0, bytes.data() + start, count), testing::reference_crc32(stretch));
    }
  }
}

}  // namespace
}  // namespace korvanel::format
