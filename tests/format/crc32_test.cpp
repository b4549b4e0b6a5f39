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

// Bytes followed by their own CRC sum to the residue; with any other CRC
// behind them, here each of the CRC's bits turned in turn, they do not.
TEST(Crc32, BytesWithTheirOwnCrcSumToTheResidue) {
  for (const std::string text : {"", "a", "123456789", "KVRD with a body"}) {
    SCOPED_TRACE(text);
    testing::Bytes bytes(text.begin(), text.end());
    const uint32_t own = crc_of(text);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(uint8_t(own >> shift));
    EXPECT_EQ(crc32(0, bytes.data(), uint32_t(bytes.size())), crc32_residue);
    for (uint32_t bit = 0; bit < 32; ++bit) {
      testing::Bytes other = bytes;
      other[text.size() + bit / 8] ^= uint8_t(1u << bit % 8);
      EXPECT_NE(crc32(0, other.data(), uint32_t(other.size())), crc32_residue) << bit;
    }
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

// Stretches of whole blocks and more, which the 64-bit programs sum in
// lanes, from starts that are not word-aligned, with every remainder a lane
// leaves to the steps and the bytes behind it; and the same bytes fed in
// pieces that end inside blocks.
TEST(Crc32, LongStretchesMatchTheBitwiseOne) {
  constexpr uint32_t block = crc32_block_size;
  testing::Bytes bytes(3 * block + 64);
  uint32_t state = 12345;
  for (uint8_t& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = uint8_t(state >> 16);
  }
  for (uint32_t start : {0u, 1u, 5u}) {
    for (uint32_t count : {block - 1, block, block + 1, block + 7, 2 * block + 3, 3 * block}) {
      SCOPED_TRACE(::testing::Message() << "start " << start << ", count " << count);
      const testing::Bytes stretch(bytes.begin() + start, bytes.begin() + start + count);
      const uint32_t expected = testing::reference_crc32(stretch);
      EXPECT_EQ(crc32(0, bytes.data() + start, count), expected);
      const uint32_t cut = count / 3 + 1;
      EXPECT_EQ(crc32(crc32(0, bytes.data() + start, cut), bytes.data() + start + cut, count - cut),
                expected);
    }
  }
}

}  // namespace
}  // namespace korvanel::format
