#include "format/code_page_437.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/code_page_capitals.h"

namespace korvanel::format {
namespace {

TEST(CodePage437, EveryByteGoesToUtf8AndBack) {
  for (uint32_t byte = 1; byte < 256; ++byte) {
    char utf8[4] = {};
    const uint32_t length = code_page_437_to_utf8(uint8_t(byte), utf8);
    ASSERT_GE(length, 1u);
    ASSERT_LE(length, 3u);
    EXPECT_EQ(length == 1, byte < 0x80) << byte;
    uint32_t converted_length = length;
    char converted[4] = {'#', '#', '#', '#'};
    ASSERT_TRUE(utf8_to_code_page_437(utf8, converted_length, converted)) << byte;
    EXPECT_EQ(converted_length, 1u) << byte;
    EXPECT_EQ(uint8_t(converted[0]), byte);
    EXPECT_EQ(converted[1], '\0');
  }
}

TEST(CodePage437, Utf8TextConverts) {
  struct Case {
    std::string utf8;
    bool converts;
    std::string expected;
  };
  const Case cases[] = {
      {"TOOL.EXE", true, "TOOL.EXE"},
      {"\xC3\x9C.BIN", true, "\x9A.BIN"},                   // Ü
      {"\xC3\xA9t\xC3\xA9.\xCE\xA3", true, "\x82t\x82.\xE4"},  // été.Σ
      {"\xE2\x95\x94\xE2\x96\xA0", true, "\xC9\xFE"},       // ╔■
      {"\xC2\xA0", true, "\xFF"},                           // a no-break space
      {"", true, ""},
      {"\xE2\x82\xAC.TXT", false, ""},      // €, which the code page lacks
      {"\xC3\x80", false, ""},              // À, which it lacks too
      {"\xF0\x9F\x98\x80", false, ""},      // outside the first plane
      {"\xC3", false, ""},                  // a character cut short
      {"\xE2\x95", false, ""},
      {"\x9A.BIN", false, ""},              // code page 437 itself is no UTF-8
      {"\xC1\x81", false, ""},              // an overlong 'A'
      {"\xE0\x83\x9C", false, ""},          // an overlong Ü
      {"\xC3\x41", false, ""},              // no continuation byte
  };
  for (const Case& c : cases) {
    std::string converted(c.utf8.size() + 1, '#');
    uint32_t length = uint32_t(c.utf8.size());
    const bool ok = utf8_to_code_page_437(c.utf8.data(), length, converted.data());
    EXPECT_EQ(ok, c.converts) << c.utf8;
    if (!ok || !c.converts) continue;
    EXPECT_EQ(converted.substr(0, length), c.expected) << c.utf8;
    EXPECT_EQ(converted[length], '\0') << c.utf8;
    // In place too.
    std::string in_place = c.utf8 + '#';
    length = uint32_t(c.utf8.size());
    ASSERT_TRUE(utf8_to_code_page_437(in_place.data(), length, in_place.data()));
    EXPECT_EQ(in_place.substr(0, length), c.expected) << c.utf8;
  }
}

// A limit of characters converts those and reads nothing behind them.
TEST(CodePage437, OnlyTheFirstCharactersConvertUnderALimit) {
  struct Case {
    std::string utf8;
    uint32_t most;
    bool converts;
    std::string expected;
  };
  const Case cases[] = {
      {"\xC3\xA9\xC3\xA9\xE2\x82\xAC", 2, true, "\x82\x82"},  // éé€: the € not read
      {"\xC3\xA9\xC3\xA9\xE2\x82\xAC", 3, false, ""},
      {"abc\xC3", 3, true, "abc"},  // a character cut short behind the limit
      {"abc\xC3", 4, false, ""},
      {"ab", 5, true, "ab"},
      {"\xE2\x95\x90\xE2\x95\x90", 1, true, "\xCD"},  // ══
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8 + " at most " + std::to_string(c.most));
    std::string converted(c.utf8.size() + 1, '#');
    uint32_t length = uint32_t(c.utf8.size());
    const bool ok = utf8_to_code_page_437(c.utf8.data(), length, converted.data(), c.most);
    ASSERT_EQ(ok, c.converts);
    if (!ok) continue;
    EXPECT_EQ(converted.substr(0, length), c.expected);
    EXPECT_EQ(converted[length], '\0');
  }
}

// Every byte's capital, held against those the C library's Unicode case
// mapping and transliteration give.
TEST(CodePage437, CapitalsAreThoseOfWindowsAndOfDosTable) {
  const oracle::Capitals expected = oracle::code_page_437_capitals();
  for (uint32_t byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(uint8_t(code_page_437_capital(char(byte))), uint8_t(expected.windows[byte]))
        << "byte " << byte;
    EXPECT_EQ(uint8_t(code_page_437_dos_capital(char(byte))), uint8_t(expected.dos[byte]))
        << "byte " << byte;
  }
  // The rows the C library's data is checked by in turn: é É to both, â A to
  // DOS only, σ Σ to Windows only.
  struct Case {
    uint8_t small, windows, dos;
  };
  const Case cases[] = {{0x82, 0x90, 0x90}, {0x83, 0x83, 'A'}, {0xE5, 0xE4, 0xE5}, {'q', 'Q', 'Q'}};
  for (const Case& c : cases) {
    EXPECT_EQ(uint8_t(expected.windows[c.small]), c.windows) << int(c.small);
    EXPECT_EQ(uint8_t(expected.dos[c.small]), c.dos) << int(c.small);
  }
}

}  // namespace
}  // namespace korvanel::format
