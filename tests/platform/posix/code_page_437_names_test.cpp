// Target names outside ASCII: the native maker stores the UTF-8 answer in code
// page 437, and the Patcher looks the name up in UTF-8 again, as this file
// system spells it, and prints the fields' characters in UTF-8.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"

namespace e2e {
namespace {

const std::string info = "Patch v2";
const std::string original = "original target bytes";
const std::string ips = encode_ips({Record::plain(0, "PATCHED!")});

struct NameRow {
  const char* label;
  std::string answer;      // the target's name as typed, UTF-8
  std::string field_name;  // as the trailer carries it, code page 437
  std::string file;        // the file beside the patch
  bool found;
};

void PrintTo(const NameRow& row, std::ostream* out) { *out << row.label; }

class CodePage437Names : public testing::TestWithParam<NameRow> {};

TEST_P(CodePage437Names, AreFoundAsThisFileSystemSpellsThem) {
  const NameRow& row = GetParam();
  TempDir dir;
  std::filesystem::create_directories(std::filesystem::path(dir / row.file).parent_path());
  write_file(dir / row.file, original);
  const std::string patch = make_patch(dir.path(), ips, row.answer, info);
  // The field holds the name in code page 437.
  EXPECT_EQ(patch.substr(patch.size() - 104, 16), name_field(row.field_name));
  auto before = snapshot(dir.path());

  const Outcome shown = run_patch(dir.path(), "NEW.EXE");
  const std::string name = name_field(row.field_name);
  if (row.found) {
    EXPECT_EQ(shown.out, searching(name, info_field(info)) + patching_text + patched_text);
    EXPECT_EQ(read_file(dir / row.file), "PATCHED!" + original.substr(8));
    before.erase(row.file);
  } else {
    EXPECT_EQ(shown.out, searching(name, info_field(info)) + not_found(name));
  }
  auto after = snapshot(dir.path());
  after.erase(row.found ? row.file : "");
  EXPECT_EQ(after, before);
}

// Both fields of the trailer are code page 437 bytes (whatever maker wrote
// them); the Patcher prints their characters in UTF-8, spelled out here.
TEST(CodePage437Fields, ArePrintedInUtf8) {
  TempDir dir;
  write_file(dir / "\xC3\x9C\xC3\x9F.BIN", original);  // Üß.BIN
  std::string patch = make_patch(dir.path(), ips, "\xC3\x9C\xC3\x9F.BIN", info);
  const std::string line = "Traducci\xA2n al espa\xA4ol \xC9\xCD\xBB \xE0\xE1\xE3";
  patch.replace(patch.size() - 88, line.size() + 1, line + '$');
  write_file(dir / "NEW.EXE", patch, 0755);
  const Outcome shown = run_patch(dir.path(), "NEW.EXE");
  EXPECT_EQ(shown.out, "Marrowin v0.99\r\nTraducci\xC3\xB3n al espa\xC3\xB1ol "
                       "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xCE\xB1\xC3\x9F\xCF\x80"
                       "\r\nSearching for \"\xC3\x9C\xC3\x9F.BIN" + std::string(1, '\0') + "\"" +
                           patching_text + patched_text);
  EXPECT_EQ(read_file(dir / "\xC3\x9C\xC3\x9F.BIN"), "PATCHED!" + original.substr(8));
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, CodePage437Names,
    testing::Values(
        NameRow{"letter_with_an_accent", "\xC3\x9C.BIN", "\x9A.BIN", "\xC3\x9C.BIN", true},
        NameRow{"ascii_letters_in_other_case", "\xC3\x9C.BIN", "\x9A.BIN", "\xC3\x9C.bin", true},
        NameRow{"greek_and_box_drawing", "\xCE\xA3\xE2\x95\x94.\xC3\xA9", "\xE4\xC9.\x82",
                "\xCE\xA3\xE2\x95\x94.\xC3\xA9", true},
        NameRow{"directory_outside_ascii", "\xC3\x84\\T.BIN", "\x8E\\T.BIN",
                "\xC3\x84/t.bin", true},
        // The case of letters outside ASCII is not matched here: ü is no Ü.
        NameRow{"small_letter_of_another_case", "\xC3\x9C.BIN", "\x9A.BIN", "\xC3\xBC.BIN",
                false},
        // The field's byte, as a name of this file system, is no character.
        NameRow{"file_named_by_the_code_page_byte", "\xC3\x9C.BIN", "\x9A.BIN", "\x9A.BIN",
                false}),
    [](const testing::TestParamInfo<NameRow>& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace e2e
