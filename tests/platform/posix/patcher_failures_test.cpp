// The patch executable when things are not as they should be: targets that
// cannot be found or written, damaged trailers, headers and streams, and the
// different ways it can be started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "harness.h"
#include "tests/support/same_bytes.h"

namespace e2e {
namespace {

const std::string info = "Patch v2";
const std::string original = "original target bytes, long enough for the record";
// Writes "PATCHED!" over the first eight bytes.
const std::string simple_ips = encode_ips({Record::plain(0, "PATCHED!")});
const std::string simple_result = "PATCHED!" + original.substr(8);

// --- Finding the target -------------------------------------------------------

struct Lookup {
  const char* label;
  std::string target_name;                                   // as the trailer carries it
  std::vector<std::string> directories;                      // created first
  std::vector<std::pair<std::string, mode_t>> files;         // each holds `original`
  std::string patched;  // the file that must be patched; empty: none, "not found"
  bool unprivileged = false;
};

// Failure messages name the row.
void PrintTo(const Lookup& row, std::ostream* out) { *out << row.label; }

class TargetLookup : public testing::TestWithParam<Lookup> {};

TEST_P(TargetLookup, PatchesTheFileTheNameFindsAndNothingElse) {
  const Lookup& row = GetParam();
  TempDir dir;
  for (const std::string& sub : row.directories) std::filesystem::create_directory(dir / sub);
  for (const auto& [name, mode] : row.files) write_file(dir / name, original, mode);
  make_patch(dir.path(), simple_ips, row.target_name, info);
  auto before = snapshot(dir.path());

  Launch launch;
  launch.program = "./NEW.EXE";
  launch.arguments = {launch.program};
  launch.directory = dir.path();
  launch.unprivileged = row.unprivileged;
  const Outcome shown = run(launch);

  const std::string name = name_field(row.target_name);
  EXPECT_EQ(shown.status, 0);
  if (row.patched.empty()) {
    EXPECT_EQ(shown.out, searching(name, info_field(info)) + not_found(name));
  } else {
    EXPECT_EQ(shown.out, searching(name, info_field(info)) + patching_text + patched_text);
    EXPECT_SAME_BYTES(read_file(dir / row.patched), simple_result);
    before.erase(row.patched);
  }
  auto after = snapshot(dir.path());
  after.erase(row.patched);
  EXPECT_EQ(after, before) << "a file other than the target changed";
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, TargetLookup,
    testing::Values(
        Lookup{"exact_name", "TOOL.EXE", {}, {{"TOOL.EXE", 0644}}, "TOOL.EXE"},
        Lookup{"lower_case_file", "TOOL.EXE", {}, {{"tool.exe", 0644}}, "tool.exe"},
        Lookup{"mixed_case_file", "TOOL.EXE", {}, {{"Tool.Exe", 0644}}, "Tool.Exe"},
        Lookup{"lower_case_name", "tool.exe", {}, {{"TOOL.EXE", 0644}}, "TOOL.EXE"},
        Lookup{"exact_match_wins", "TOOL.EXE", {}, {{"tool.exe", 0644}, {"TOOL.EXE", 0644}},
               "TOOL.EXE"},
        // Every ASCII letter, a capital in the name and small on disk, and the
        // other way round.
        Lookup{"letters_a_to_k_small_on_disk", "ABCDEFGH.IJK", {}, {{"abcdefgh.ijk", 0644}},
               "abcdefgh.ijk"},
        Lookup{"letters_l_to_v_small_on_disk", "LMNOPQRS.TUV", {}, {{"lmnopqrs.tuv", 0644}},
               "lmnopqrs.tuv"},
        Lookup{"letters_w_to_z_small_on_disk", "WXYZ.ZIP", {}, {{"wxyz.zip", 0644}}, "wxyz.zip"},
        Lookup{"letters_a_to_k_capital_on_disk", "abcdefgh.ijk", {}, {{"ABCDEFGH.IJK", 0644}},
               "ABCDEFGH.IJK"},
        Lookup{"letters_l_to_v_capital_on_disk", "lmnopqrs.tuv", {}, {{"LMNOPQRS.TUV", 0644}},
               "LMNOPQRS.TUV"},
        Lookup{"letters_w_to_z_capital_on_disk", "wxyz.zip", {}, {{"WXYZ.ZIP", 0644}}, "WXYZ.ZIP"},
        Lookup{"backslash_separates_directories", "SUB\\TOOL.EXE", {"SUB"},
               {{"SUB/TOOL.EXE", 0644}}, "SUB/TOOL.EXE"},
        Lookup{"each_part_matched_without_case", "SUB\\TOOL.EXE", {"sub"},
               {{"sub/Tool.exe", 0644}}, "sub/Tool.exe"},
        // Names that merely begin like the target, some of which the directory
        // lists before it, match nothing.
        Lookup{"longer_names_beside_the_target",
               "TOOL.EXE",
               {},
               {{"Tool.exe", 0644},
                {"tool.exe.bak", 0644},
                {"TOOL.EXE.OLD", 0644},
                {"tool.exe~", 0644},
                {"Tool.Exe2", 0644},
                {"TOOL.EXEC", 0644}},
               "Tool.exe"},
        // DOS pads a name and its extension with spaces: spaces at their ends
        // do not count, as when DOS runs the patch. Spaces inside still do.
        Lookup{"trailing_spaces_of_the_name", "TOOL.EXE  ", {}, {{"TOOL.EXE", 0644}}, "TOOL.EXE"},
        Lookup{"trailing_spaces_of_the_base_name", "TOOL  .EXE", {}, {{"tool.exe", 0644}},
               "tool.exe"},
        Lookup{"trailing_space_of_a_directory", "SUB \\T.EXE ", {"Sub"}, {{"Sub/T.EXE", 0644}},
               "Sub/T.EXE"},
        Lookup{"file_named_with_a_trailing_space", "TOOL.EXE", {}, {{"TOOL.EXE ", 0644}},
               "TOOL.EXE "},
        Lookup{"exact_match_with_trailing_space_wins", "TOOL.EXE ", {},
               {{"TOOL.EXE", 0644}, {"TOOL.EXE ", 0644}}, "TOOL.EXE "},
        Lookup{"two_files_read_alike_without_their_spaces", "tool.exe", {},
               {{"TOOL.EXE", 0644}, {"TOOL.EXE ", 0644}}, ""},
        Lookup{"space_inside_the_name_counts", "TO OL.EXE", {}, {{"TOOL.EXE", 0644}}, ""},
        Lookup{"leading_space_counts", " TOOL.EXE", {}, {{"TOOL.EXE", 0644}}, ""},
        Lookup{"name_of_spaces_only", "   ", {}, {{"TOOL.EXE", 0644}}, ""},
        // Two spellings that differ only in case: which one is meant cannot be told.
        Lookup{"two_spellings_of_the_name", "TOOL.EXE", {}, {{"tool.exe", 0644}, {"Tool.Exe", 0644}},
               ""},
        Lookup{"only_a_longer_name_exists", "TOOL.EXE", {}, {{"TOOL.EXE.BAK", 0644}}, ""},
        Lookup{"only_a_shorter_name_exists", "TOOL.EXE", {}, {{"TOOL.EX", 0644}}, ""},
        Lookup{"no_such_file", "TOOL.EXE", {}, {{"OTHER.EXE", 0644}}, ""},
        Lookup{"empty_name", "", {}, {{"TOOL.EXE", 0644}}, ""},
        Lookup{"name_of_a_directory", "SUB", {"sub"}, {{"sub/TOOL.EXE", 0644}}, ""},
        Lookup{"file_where_a_directory_is_due", "SUB\\TOOL.EXE", {}, {{"SUB", 0644}}, ""},
        Lookup{"read_only_target", "TOOL.EXE", {}, {{"TOOL.EXE", 0444}}, "", true},
        Lookup{"read_only_lower_case_target", "TOOL.EXE", {}, {{"tool.exe", 0444}}, "", true}),
    [](const testing::TestParamInfo<Lookup>& p) { return std::string(p.param.label); });

// A read-only target is reported as not found whoever runs the patch. The
// rows above run as an ordinary user; this one runs with this process's own
// rights, which for root include writing files without write permission.
TEST(TargetLookupAsCaller, ReadOnlyTargetIsNotFound) {
  TempDir dir;
  write_file(dir / "TOOL.EXE", original, 0444);
  make_patch(dir.path(), simple_ips, "TOOL.EXE", info);

  const Outcome shown = run_patch(dir.path(), "NEW.EXE");
  EXPECT_EQ(shown.out, searching(name_field("TOOL.EXE"), info_field(info)) +
                           not_found(name_field("TOOL.EXE")))
      << (geteuid() == 0 ? "run as root, whom file permissions do not stop" : "");
  EXPECT_SAME_BYTES(read_file(dir / "TOOL.EXE"), original);
}

// --- Damaged patch executables --------------------------------------------------

// A patch executable made by the maker, then damaged by hand.
struct Damage {
  const char* label;
  std::string target_name;
  std::function<void(std::string& exe, size_t ips_size)> damage;
  // What follows the banner.
  std::function<std::string(const std::string& name, const std::string& info_text)> after_banner;
  bool applies = false;  // the damage is one the Patcher accepts
};

void PrintTo(const Damage& row, std::ostream* out) { *out << row.label; }

class DamagedPatch : public testing::TestWithParam<Damage> {};

void store_le32(std::string& exe, size_t at, uint32_t value) { exe.replace(at, 4, le32(value)); }
size_t size_check_at(const std::string& exe) { return exe.size() - 8; }
size_t ips_size_at(const std::string& exe) { return exe.size() - 4; }
size_t stream_at(const std::string& exe, size_t ips_size) {
  return exe.size() - trailer_size - ips_size;
}

TEST_P(DamagedPatch, IsJudgedByItsTrailerAndHeader) {
  const Damage& row = GetParam();
  TempDir dir;
  write_file(dir / "TOOL.EXE", original);
  write_file(dir / "HELLO", original);  // the target of the row that names it
  std::string exe = make_patch(dir.path(), simple_ips, row.target_name, info);
  row.damage(exe, simple_ips.size());
  write_file(dir / "NEW.EXE", exe, 0755);

  const Outcome shown = run_patch(dir.path(), "NEW.EXE");
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, patcher_banner + row.after_banner(name_field(row.target_name),
                                                         up_to_dollar(info_field(info))));
  EXPECT_SAME_BYTES(read_file(dir / row.target_name), row.applies ? simple_result : original);
}

std::string trailer_refused(const std::string&, const std::string&) {
  return invalid_patch_text;
}
std::string header_refused(const std::string&, const std::string& info_text) {
  return info_text + invalid_patch_text;
}
std::string stream_refused(const std::string& name, const std::string& info_text) {
  return info_text + "\r\nSearching for \"" + up_to_dollar(name) + "\"" + patching_text +
         invalid_patch_text;
}
std::string stream_applied(const std::string& name, const std::string& info_text) {
  return info_text + "\r\nSearching for \"" + up_to_dollar(name) + "\"" + patching_text +
         patched_text;
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, DamagedPatch,
    testing::Values(
        Damage{"size_check_zero", "TOOL.EXE",
               [](std::string& exe, size_t) { store_le32(exe, size_check_at(exe), 0); },
               trailer_refused},
        // ips_size is small: its bit 31 is covered by size_check alone.
        Damage{"size_check_bit_31_cleared", "TOOL.EXE",
               [](std::string& exe, size_t size) {
                 store_le32(exe, size_check_at(exe), ~uint32_t(size) & 0x7FFFFFFF);
               },
               trailer_refused},
        Damage{"ips_size_lowest_set_bit_cleared", "TOOL.EXE",
               [](std::string& exe, size_t size) {
                 const uint32_t value = uint32_t(size);
                 store_le32(exe, ips_size_at(exe), value & (value - 1));
               },
               trailer_refused},
        // Passes the trailer test, but the stream would begin before the file.
        Damage{"ips_size_beyond_the_file", "TOOL.EXE",
               [](std::string& exe, size_t size) {
                 store_le32(exe, ips_size_at(exe), uint32_t(size) | 0x00100000);
               },
               header_refused},
        Damage{"both_size_fields_all_ones", "TOOL.EXE",
               [](std::string& exe, size_t) {
                 store_le32(exe, size_check_at(exe), 0xFFFFFFFF);
                 store_le32(exe, ips_size_at(exe), 0xFFFFFFFF);
               },
               header_refused},
        // The test is an OR of the two fields: a size_check of all ones passes.
        Damage{"size_check_all_ones_with_the_right_size", "TOOL.EXE",
               [](std::string& exe, size_t) { store_le32(exe, size_check_at(exe), 0xFFFFFFFF); },
               stream_applied, true},
        // Fields without their terminators are shown whole and no further.
        Damage{"name_field_without_nul_or_dollar", "TOOL.EXE",
               [](std::string& exe, size_t) {
                 exe.replace(exe.size() - trailer_size, 16, std::string(16, 'A'));
               },
               [](const std::string&, const std::string& info_text) {
                 const std::string shown(16, 'A');
                 return info_text + "\r\nSearching for \"" + shown + "\"" + not_found(shown);
               }},
        Damage{"info_field_without_dollar", "TOOL.EXE",
               [](std::string& exe, size_t) {
                 exe.replace(exe.size() - trailer_size + 16, 80, std::string(80, 'i'));
               },
               [](const std::string& name, const std::string&) {
                 return stream_applied(name, std::string(80, 'i'));
               },
               true},
        Damage{"header_last_letter", "TOOL.EXE",
               [](std::string& exe, size_t size) { exe[stream_at(exe, size) + 4] = 'X'; },
               header_refused},
        Damage{"header_in_lower_case", "TOOL.EXE",
               [](std::string& exe, size_t size) { exe.replace(stream_at(exe, size), 5, "patch"); },
               header_refused},
        // Four stream bytes "PATC" and the name's "H" would read as a header.
        Damage{"stream_shorter_than_its_header", "HELLO",
               [](std::string& exe, size_t) {
                 exe.replace(exe.size() - trailer_size - 4, 4, "PATC");
                 store_le32(exe, size_check_at(exe), ~uint32_t(4));
                 store_le32(exe, ips_size_at(exe), 4);
               },
               header_refused},
        // A stream of the header alone: an offset is due and none follows.
        Damage{"stream_of_the_header_alone", "TOOL.EXE",
               [](std::string& exe, size_t) {
                 exe.replace(exe.size() - trailer_size - 5, 5, "PATCH");
                 store_le32(exe, size_check_at(exe), ~uint32_t(5));
                 store_le32(exe, ips_size_at(exe), 5);
               },
               stream_refused}),
    [](const testing::TestParamInfo<Damage>& p) { return std::string(p.param.label); });

// Streams the maker accepts (they begin with "PATCH" and end with "EOF") but
// that are cut or damaged inside: the whole stream is checked first, so even
// the complete records in front of the damage are not written.
struct DamagedStream {
  const char* label;
  std::string ips;
  std::string info_line = info;
};

void PrintTo(const DamagedStream& row, std::ostream* out) { *out << row.label; }

class DamagedStreams : public testing::TestWithParam<DamagedStream> {};

TEST_P(DamagedStreams, AreRefusedBeforeAnyWrite) {
  const DamagedStream& row = GetParam();
  TempDir dir;
  write_file(dir / "TOOL.EXE", original);
  make_patch(dir.path(), row.ips, "TOOL.EXE", row.info_line);

  const Outcome shown = run_patch(dir.path(), "NEW.EXE");
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, searching(name_field("TOOL.EXE"), info_field(row.info_line)) +
                           patching_text + invalid_patch_text);
  EXPECT_SAME_BYTES(read_file(dir / "TOOL.EXE"), original);
}

const std::string whole_record = be24(0) + be16(8) + "PATCHED!";

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, DamagedStreams,
    testing::Values(
        DamagedStream{"plain_data_cut",
                      "PATCH" + whole_record + be24(20) + be16(50) + "short" + "EOF"},
        // The end marker is read as the size: 0x454F bytes, and one is left.
        DamagedStream{"size_missing", "PATCH" + whole_record + be24(20) + "EOF"},
        // The end marker is read as a run's length and fill; no offset follows.
        DamagedStream{"run_fields_missing", "PATCH" + whole_record + be24(20) + be16(0) + "EOF"},
        DamagedStream{"stray_byte_before_the_end_marker", "PATCH" + whole_record + "\x01" "EOF"},
        DamagedStream{"offset_cut", "PATCH" + whole_record + be16(0) + "EOF"},
        // The data would reach into the trailer: the stream ends at ips_size.
        DamagedStream{"plain_record_reaching_into_the_trailer",
                      "PATCH" + be24(0) + be16(80) + "EOF"},
        // Read past ips_size, the 19 data bytes would be "EOF" and the name
        // field, and the information line's "EOF" would end the stream.
        DamagedStream{"record_over_the_name_field_up_to_an_end_marker_in_the_info",
                      "PATCH" + be24(0) + be16(19) + "EOF", "EOF in the info line"},
        DamagedStream{"longest_record_then_cut",
                      "PATCH" + be24(0) + be16(65535) + pattern(65535, 7) + be24(3) + be16(9) +
                          "EOF"},
        DamagedStream{"run_then_cut", "PATCH" + be24(0) + be16(0) + be16(40) + "R" + be24(3) +
                                          be16(0) + be16(2) + "EOF"}),
    [](const testing::TestParamInfo<DamagedStream>& p) { return std::string(p.param.label); });

// A target that may not grow as far as the records reach (a file-size limit
// below their end, as a full disk would stop it): the growth fails before any
// record is written, and the target is left byte for byte as it was.
struct SizeLimit {
  const char* label;
  std::vector<Record> records;
  off_t limit;
};

void PrintTo(const SizeLimit& row, std::ostream* out) { *out << row.label; }

class PatcherWriteFailure : public testing::TestWithParam<SizeLimit> {};

TEST_P(PatcherWriteFailure, LeavesTheTargetAsItWas) {
  const SizeLimit& row = GetParam();
  TempDir dir;
  write_file(dir / "TOOL.EXE", original);
  make_patch(dir.path(), encode_ips(row.records), "TOOL.EXE", info);

  Launch launch;
  launch.program = "./NEW.EXE";
  launch.arguments = {launch.program};
  launch.directory = dir.path();
  launch.file_size_limit = row.limit;
  const Outcome shown = run(launch);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, searching(name_field("TOOL.EXE"), info_field(info)) + patching_text +
                           write_error_text);
  EXPECT_EQ(shown.out.find(patched_text), std::string::npos);
  EXPECT_SAME_BYTES(read_file(dir / "TOOL.EXE"), original);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, PatcherWriteFailure,
    testing::Values(
        SizeLimit{"one_record_past_the_limit", {Record::run(8192, 100, 'w')}, 4096},
        // Records inside the target come first: none of them may be written.
        SizeLimit{"records_inside_then_one_past_the_limit",
                  {Record::plain(0, "PATCHED!"), Record::plain(20, "more"),
                   Record::run(8192, 100, 'w')},
                  4096},
        // Many requests of zeros reach the file before one fails.
        SizeLimit{"limit_far_out_in_a_long_growth", {Record::run(0x200000, 16, 'w')}, 0x180000},
        // The very last zero byte is one too many.
        SizeLimit{"limit_one_byte_short", {Record::plain(4095, "ab")}, 4096}),
    [](const testing::TestParamInfo<SizeLimit>& p) { return std::string(p.param.label); });

// --- Ways of starting the patch executable --------------------------------------

// The patch executable lives in bin/, the target in work/, where it runs.
// work/ also holds a file named like the patch executable that is none, so a
// patcher that opens its name in the working directory reads the wrong file.
struct Start {
  const char* label;
  std::string program;  // relative to work/, or a bare name looked up on PATH
  std::string path_directory;  // PATH for the bare name: a directory below the root
  // Started with an empty argument vector (the kernel may then make its
  // argument 0 an empty text), so no argument 0 names the file.
  bool without_arguments = false;
};

void PrintTo(const Start& row, std::ostream* out) { *out << row.label; }

class Starts : public testing::TestWithParam<Start> {};

TEST_P(Starts, FindTheirOwnFile) {
  const Start& row = GetParam();
  TempDir dir;
  for (const char* sub : {"bin", "work", "links"}) std::filesystem::create_directory(dir / sub);
  make_patch(dir / "bin", simple_ips, "TOOL.EXE", info);
  ASSERT_EQ(symlink("../bin/NEW.EXE", (dir / "links/patch").c_str()), 0);
  ASSERT_EQ(symlink("../bin/NEW.EXE", (dir / "work/link").c_str()), 0);
  write_file(dir / "work/NEW.EXE", pattern(300, 3), 0644);
  write_file(dir / "work/TOOL.EXE", original);

  Launch launch;
  launch.program = row.program == "{absolute}" ? dir / "bin/NEW.EXE" : row.program;
  if (!row.without_arguments) launch.arguments = {launch.program};
  launch.directory = dir / "work";
  if (!row.path_directory.empty()) launch.path_variable = dir / row.path_directory;
  const Outcome shown = run(launch);

  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, searching(name_field("TOOL.EXE"), info_field(info)) + patching_text +
                           patched_text);
  EXPECT_SAME_BYTES(read_file(dir / "work/TOOL.EXE"), simple_result);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, Starts,
    testing::Values(Start{"relative_name_from_another_directory", "../bin/NEW.EXE", ""},
                    Start{"absolute_name", "{absolute}", ""},
                    Start{"symlink_in_the_working_directory", "./link", ""},
                    Start{"symlink_in_another_directory", "../links/patch", ""},
                    Start{"found_on_path", "NEW.EXE", "bin"},
                    Start{"symlink_found_on_path", "patch", "links"},
                    Start{"without_arguments", "../bin/NEW.EXE", "", true}),
    [](const testing::TestParamInfo<Start>& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace e2e
