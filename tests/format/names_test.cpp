#include "format/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/target_spellings.h"

namespace korvanel::format {
namespace {

std::string name_read(const std::string& name, Reading kind) {
  std::string reading(name.size() + 1, '#');
  const uint32_t length = read_name(name.data(), uint32_t(name.size()), kind, reading.data());
  EXPECT_LE(length, name.size()) << name;
  return reading.substr(0, length);
}

std::string path_read(const std::string& path, Reading kind = Reading::dos_name) {
  std::string reading(path.size() + 1, '#');
  const uint32_t length = read_path(path.c_str(), kind, reading.data());
  EXPECT_LE(length, path.size()) << path;
  EXPECT_EQ(reading[length], '\0') << path;
  return reading.substr(0, length);
}

TEST(Names, OneNameReadsAsBothSystemsReadIt) {
  struct Case {
    const char* name;
    const char* long_name;
    const char* dos_name;
    const char* dos_table = nullptr;  // when DOS's own table reads it otherwise
  };
  const Case cases[] = {
      {"TOOL.EXE", "TOOL.EXE", "TOOL.EXE"},
      {"tool.exe", "TOOL.EXE", "TOOL.EXE"},
      {"Tool.Exe", "TOOL.EXE", "TOOL.EXE"},
      // Windows drops dots and spaces at the end of a name.
      {"TOOL.EXE.", "TOOL.EXE", "TOOL.EXE"},
      {"TOOL.EXE ", "TOOL.EXE", "TOOL.EXE"},
      {"TOOL.EXE. . ", "TOOL.EXE", "TOOL.EXE"},
      {"TOOL.", "TOOL", "TOOL"},
      {"TOOL . ", "TOOL", "TOOL"},
      // DOS pads the base name with spaces.
      {"TOOL  .EXE", "TOOL.EXE", "TOOL.EXE"},
      // Spaces and dots inside a name count.
      {"TO OL.EXE", "TO OL.EXE", "TO OL.EXE"},
      {" TOOL.EXE", " TOOL.EXE", " TOOL.EXE"},
      {"TOOL. EXE", "TOOL. EXE", "TOOL. EX"},
      {"tool.exe.bak", "TOOL.EXE.BAK", "TOOL.EXE"},
      // DOS cuts the base name to 8 characters and the extension to 3.
      {"TOOLTOOLX.EXE", "TOOLTOOLX.EXE", "TOOLTOOL.EXE"},
      {"TOOL.EXEX", "TOOL.EXEX", "TOOL.EXE"},
      {"TOOLTOOLTOOL", "TOOLTOOLTOOL", "TOOLTOOL"},
      // Spaces that the cut leaves at a field's end fall away too.
      {"TOOLTOO XY.EX Z", "TOOLTOO XY.EX Z", "TOOLTOO.EX"},
      {".EXE", ".EXE", ".EXE"},
      {"", "", ""},
      {"   ", "", ""},
      {"...", "", ""},
      // In a DOS name, code page 437's small letters that it has capitals
      // of read as them (ü, é, ñ, σ); others stay as they are to Windows
      // (â, which has none there), and read as the plain capital by DOS's
      // own table (â as A), which leaves Greek letters alone (σ). In a long
      // name, UTF-8, those bytes are parts of other characters and stay as
      // they are.
      {"\x81.bin", "\x81.BIN", "\x9A.BIN"},
      {"\x82\xA4\xE5", "\x82\xA4\xE5", "\x90\xA5\xE4", "\x90\xA5\xE5"},
      {"\x83\x9A", "\x83\x9A", "\x83\x9A", "A\x9A"},
      {"t\x83\x85\x88\x8B\x93\x96\x98\xA0", "T\x83\x85\x88\x8B\x93\x96\x98\xA0",
       "T\x83\x85\x88\x8B\x93\x96\x98", "TAAEIOUY"},
      {"\x91\x87\x86\x84\x94.\xE0\xE1\xED", "\x91\x87\x86\x84\x94.\xE0\xE1\xED",
       "\x92\x80\x8F\x8E\x99.\xE0\xE1\xE8", "\x92\x80\x8F\x8E\x99.\xE0\xE1\xED"},
      {"\xC3\x81.bin", "\xC3\x81.BIN", "\xC3\x9A.BIN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_read(c.name, Reading::long_name), c.long_name) << '"' << c.name << '"';
    EXPECT_EQ(name_read(c.name, Reading::dos_name), c.dos_name) << '"' << c.name << '"';
    EXPECT_EQ(name_read(c.name, Reading::dos_table), c.dos_table ? c.dos_table : c.dos_name)
        << '"' << c.name << '"';
  }
}

TEST(Names, PathReadsNameByName) {
  struct Case {
    const char* path;
    const char* reading;
  };
  const Case cases[] = {
      {"TOOL.EXE", "TOOL.EXE"},
      {"sub/tool.exe", "SUB\\TOOL.EXE"},
      {"SUB\\TOOL.EXE", "SUB\\TOOL.EXE"},
      {"subdirectory\\tool.exe.", "SUBDIREC\\TOOL.EXE"},
      {"sub .\\tool.exe", "SUB\\TOOL.EXE"},
      {".\\TOOL.EXE", "TOOL.EXE"},
      {"./TOOL.EXE", "TOOL.EXE"},
      {"./.\\SUB//./TOOL.EXE", "SUB\\TOOL.EXE"},
      {"SUB\\..\\TOOL.EXE", "TOOL.EXE"},
      {"A/B/../../TOOL.EXE", "TOOL.EXE"},
      {"A\\..\\..\\TOOL.EXE", "..\\TOOL.EXE"},
      {"..\\..\\TOOL.EXE", "..\\..\\TOOL.EXE"},
      {"..\\A\\..\\TOOL.EXE", "..\\TOOL.EXE"},
      {"\\TOOL.EXE", "\\TOOL.EXE"},
      {"/SUB/../TOOL.EXE", "\\TOOL.EXE"},
      {"\\..\\TOOL.EXE", "\\TOOL.EXE"},
      {"C:TOOL.EXE", "C:TOOL.EXE"},
      {"TOOL.EXE\\", "TOOL.EXE"},
      // A name of spaces and dots alone reads as none.
      {"   \\TOOL.EXE", "TOOL.EXE"},
      {"SUB\\...\\TOOL.EXE", "SUB\\TOOL.EXE"},
      {"SUB\\ \\..\\TOOL.EXE", "TOOL.EXE"},
      {".", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_read(c.path), c.reading) << '"' << c.path << '"';
    EXPECT_EQ(path_read(c.path, Reading::dos_table), c.reading) << '"' << c.path << '"';
  }
}

TEST(Names, PathsAlikeWhenTheirReadingsAreEqual) {
  struct Case {
    const char* path;
    const char* other;
    bool alike;
  };
  // The output spellings that every maker refuses for a target, and more.
  std::vector<Case> cases;
  for (const auto& [target, output] : korvanel::testing::target_spellings()) {
    cases.push_back({output, target, true});
  }
  const Case more[] = {
      {"TOOL.EXE", "TOOL.EXE", true},
      {"sub/tool.exe", "SUB\\TOOL.EXE", true},
      // é is É to both systems; â is A to DOS, σ is Σ to Windows.
      {"\x82T\x82.EXE", "\x90T\x90.EXE", true},
      {"T\x83OL.EXE", "TAOL.EXE", true},
      {"T\x83OL.EXE", "T\x85OL.EXE", true},
      {"\xE5.EXE", "\xE4.EXE", true},
      {"T\x83OL.EXE", "T\x82OL.EXE", false},
      {"\xE5.EXE", "S.EXE", false},
      {"TOOL.EXE", "TOOL.EX", false},
      {"TOOL.EXE", "TOOL.EX1", false},
      {"TOOL1.EXE", "TOOL.EXE", false},
      {"SUB\\TOOL.EXE", "TOOL.EXE", false},
      {"\\TOOL.EXE", "TOOL.EXE", false},
      {"NEW.EXE", "TOOL.EXE", false},
      {"TOOL", "TOOL.EXE", false},
      {"", "TOOL.EXE", false},
  };
  cases.insert(cases.end(), std::begin(more), std::end(more));
  char path_reading[80];
  char other_reading[80];
  for (const Case& c : cases) {
    EXPECT_EQ(paths_alike(c.path, c.other, path_reading, other_reading), c.alike)
        << '"' << c.path << "\" and \"" << c.other << '"';
    EXPECT_EQ(paths_alike(c.other, c.path, path_reading, other_reading), c.alike)
        << '"' << c.other << "\" and \"" << c.path << '"';
  }
}

}  // namespace
}  // namespace korvanel::format
