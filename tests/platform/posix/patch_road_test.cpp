// One patch on its whole road: the maker writes the patch executable, its
// bytes are taken apart, it runs, and the patched target is compared.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "harness.h"

namespace e2e {
namespace {

// Writes `data` into `file` at `offset`, growing the file with zeros first
// when the offset lies beyond its end, as a write behind the end does here.
void put(std::string& file, size_t offset, std::string_view data) {
  if (file.size() < offset + data.size()) file.resize(offset + data.size(), '\0');
  file.replace(offset, data.size(), data);
}

TEST(PatchRoad, MakerWritesStubStreamAndTrailerAndThePatchAppliesEveryRecord) {
  TempDir dir;
  const std::string original = pattern(70000, 1);
  write_file(dir / "TOOL.EXE", original);

  const std::string long_plain = pattern(65535, 2);
  const std::vector<Record> records = {
      Record::plain(0x10, long_plain),           // the longest plain record
      Record::run(0x100, 65535, 0xA5),            // the longest run, over most of it
      Record::plain(0x200, "xxEOFyyEOFzz"),       // "EOF" inside data, over the run
      Record::plain(80000, "tail"),               // beyond the end: the target grows
      Record::run(200000, 0, 'Z'),                // a run of 0 bytes writes nothing
      Record::plain(0, "PATCH"),                  // header bytes as data
      Record::plain(79998, "EOF"),                // over the gap and "tail"
  };
  const std::string ips = encode_ips(records);
  // The stream ends in "EOFEOF": the last record's data, then the end marker.
  ASSERT_EQ(ips.substr(ips.size() - 6), "EOFEOF");

  const std::string exe = make_patch(dir.path(), ips, "TOOL.EXE", "Fixes the tool. v1.1");

  // Layout: the stub file, the IPS file as it is, the trailer.
  const std::string stub = read_file(stub_path());
  ASSERT_EQ(exe.size(), stub.size() + ips.size() + trailer_size);
  EXPECT_TRUE(exe.compare(0, stub.size(), stub) == 0) << "the stub is not at the front";
  EXPECT_TRUE(exe.compare(stub.size(), ips.size(), ips) == 0) << "the IPS bytes are not behind it";
  const Trailer trailer = decode_trailer(exe);
  EXPECT_EQ(trailer.target_name, std::string("TOOL.EXE\0$\0\0\0\0\0\0", 16));
  EXPECT_EQ(trailer.info_text, "Fixes the tool. v1.1" + std::string(1, '\0') +
                                   std::string(56, ' ') + "\r\n$");
  EXPECT_EQ(trailer.ips_size, uint32_t(ips.size()));
  EXPECT_EQ(trailer.size_check, ~uint32_t(ips.size()));
  EXPECT_EQ(file_mode(dir / "NEW.EXE"), 0755u);

  const Outcome patched = run_patch(dir.path(), "NEW.EXE");
  EXPECT_EQ(patched.status, 0);
  EXPECT_EQ(patched.out, "Marrowin v0.99\r\nFixes the tool. v1.1" + std::string(1, '\0') +
                             std::string(56, ' ') + "\r\n\r\nSearching for \"TOOL.EXE" +
                             std::string(1, '\0') + "\"\r\n\r\nPatching...OK\r\n" +
                             "File patched sucessfully!\r\n");

  std::string expected = original;
  put(expected, 0x10, long_plain);
  put(expected, 0x100, std::string(65535, '\xA5'));
  put(expected, 0x200, "xxEOFyyEOFzz");
  put(expected, 80000, "tail");
  put(expected, 0, "PATCH");
  put(expected, 79998, "EOF");
  ASSERT_EQ(expected.size(), 80004u);
  const std::string target = read_file(dir / "TOOL.EXE");
  ASSERT_EQ(target.size(), expected.size());
  EXPECT_TRUE(target == expected) << "the patched target differs from the expected bytes";
}

TEST(PatchRoad, MakerCarriesTheStubFileAtItsTail) {
  const std::string maker = read_file(maker_path());
  const std::string stub = read_file(stub_path());
  const std::string image = read_file(maker_image_path());

  // The generated definition "const uint32_t stub_length = <n>;".
  const std::string constants = read_file(stub_constants_path());
  const std::string definition = "stub_length = ";
  const size_t at = constants.find(definition);
  ASSERT_NE(at, std::string::npos) << constants;
  EXPECT_EQ(std::stoul(constants.substr(at + definition.size())), stub.size());

  ASSERT_EQ(maker.size(), image.size() + stub.size());
  EXPECT_TRUE(maker.compare(0, image.size(), image) == 0);
  EXPECT_TRUE(maker.compare(image.size(), stub.size(), stub) == 0);
  EXPECT_EQ(stub.substr(0, 4), "\x7f" "ELF");
}

// Started by a bare name found on PATH, the maker reads its stub from its own
// file, not from a file of that name in the working directory.
TEST(PatchRoad, MakerStartedThroughPathFindsItsOwnStub) {
  TempDir dir;
  const std::string maker = maker_path();
  const std::string maker_name = maker.substr(maker.rfind('/') + 1);
  write_file(dir / maker_name, pattern(20000, 5), 0644);
  const std::string ips = encode_ips({Record::plain(3, "abc")});
  write_file(dir / "fix.ips", ips);

  Launch launch;
  launch.program = maker_name;
  launch.arguments = {maker_name, "fix.ips"};
  launch.directory = dir.path();
  launch.input = answers("TOOL.EXE", "", "NEW.EXE");
  launch.path_variable = maker.substr(0, maker.rfind('/'));
  const Outcome made = run(launch);
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_EQ(made.out, maker_success("NEW.EXE"));
  EXPECT_TRUE(read_file(dir / "NEW.EXE") == read_file(stub_path()) + ips +
                                                name_field("TOOL.EXE") + info_field("") +
                                                le32(~uint32_t(ips.size())) +
                                                le32(uint32_t(ips.size())));
}

// Offsets whose bytes neighbour the end marker's ("EOF" = 0x454F46) are
// ordinary offsets, and so is the highest one.
TEST(PatchRoad, OffsetsNextToTheEndMarkerValueAndTheHighestOffsetAreWritten) {
  TempDir dir;
  write_file(dir / "TOOL.EXE", "small");
  const std::string ips = encode_ips({Record::plain(0x454F45, "A"), Record::plain(0x454F47, "B"),
                                      Record::run(0xFFFFFF, 1, 'Z')});
  make_patch(dir.path(), ips, "TOOL.EXE", "");

  const Outcome patched = run_patch(dir.path(), "NEW.EXE");
  EXPECT_EQ(patched.out,
            searching(name_field("TOOL.EXE"), info_field("")) + patching_text + patched_text);

  std::string expected = "small";
  put(expected, 0x454F45, "A");
  put(expected, 0x454F47, "B");
  put(expected, 0xFFFFFF, "Z");
  const std::string target = read_file(dir / "TOOL.EXE");
  ASSERT_EQ(target.size(), 0x1000000u);
  EXPECT_TRUE(target == expected);
}

TEST(PatchRoad, StreamWithoutRecordsLeavesTheTargetAsItWas) {
  TempDir dir;
  write_file(dir / "TOOL.EXE", "unchanged");
  const std::string exe = make_patch(dir.path(), "PATCHEOF", "TOOL.EXE", "nothing");
  EXPECT_EQ(decode_trailer(exe).ips_size, 8u);

  const Outcome patched = run_patch(dir.path(), "NEW.EXE");
  EXPECT_EQ(patched.out, searching(name_field("TOOL.EXE"), info_field("nothing")) +
                             patching_text + patched_text);
  EXPECT_EQ(read_file(dir / "TOOL.EXE"), "unchanged");
}

// The patch executable gets mode 0777 less the creation mask, also when it
// replaces an older file of other mode and content.
TEST(PatchRoad, ExistingOutputIsReplacedWithTheModeTheMaskAllows) {
  const std::pair<mode_t, mode_t> masks_and_modes[] = {
      {000, 0777}, {022, 0755}, {027, 0750}, {077, 0700}, {0137, 0640}};
  const std::string ips = encode_ips({Record::plain(1, "x")});
  const std::string expected = read_file(stub_path()) + ips + name_field("TOOL.EXE") +
                               info_field("v2") + le32(~uint32_t(ips.size())) +
                               le32(uint32_t(ips.size()));
  for (const auto& [mask, mode] : masks_and_modes) {
    SCOPED_TRACE("creation mask " + std::to_string(mask));
    TempDir dir;
    write_file(dir / "fix.ips", ips);
    write_file(dir / "NEW.EXE", "an older patch", 0604);

    Launch launch;
    launch.program = maker_path();
    launch.arguments = {maker_path(), "fix.ips"};
    launch.directory = dir.path();
    launch.input = answers("TOOL.EXE", "v2", "NEW.EXE");
    launch.creation_mask = mask;
    const Outcome made = run(launch);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_EQ(made.out, maker_success("NEW.EXE"));

    EXPECT_TRUE(read_file(dir / "NEW.EXE") == expected);
    EXPECT_EQ(file_mode(dir / "NEW.EXE"), mode);
    // Nothing but the two files: no temporary file stayed behind.
    const auto entries = snapshot(dir.path());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries.count("fix.ips") == 1 && entries.count("NEW.EXE") == 1);
  }
}

// A directory the maker may write but not read (mode 0333) cannot be opened
// for the sync that follows the move: the new file is in place all the same,
// and the run says so. As root the maker runs as nobody, who owns neither
// the directory nor the older file.
TEST(PatchRoad, OutputInADirectoryThatCannotBeReadIsPutInPlace) {
  const std::string ips = encode_ips({Record::plain(1, "x")});
  TempDir dir;
  write_file(dir / "korvanel", read_file(maker_path()), 0755);
  write_file(dir / "fix.ips", ips);
  ASSERT_EQ(mkdir((dir / "out").c_str(), 0777), 0);
  write_file(dir / "out/NEW.EXE", "an older patch", 0666);
  ASSERT_EQ(chmod((dir / "out").c_str(), 0333), 0);

  Launch launch;
  launch.program = "./korvanel";
  launch.arguments = {"./korvanel", "fix.ips"};
  launch.directory = dir.path();
  launch.input = answers("TOOL.EXE", "v2", "out/NEW.EXE");
  launch.unprivileged = true;
  const Outcome made = run(launch);
  ASSERT_EQ(chmod((dir / "out").c_str(), 0755), 0);
  EXPECT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_EQ(made.out, maker_success("out/NEW.EXE"));
  EXPECT_TRUE(read_file(dir / "out/NEW.EXE") ==
              read_file(stub_path()) + ips + name_field("TOOL.EXE") + info_field("v2") +
                  le32(~uint32_t(ips.size())) + le32(uint32_t(ips.size())));
  const auto entries = snapshot(dir / "out");
  EXPECT_EQ(entries.size(), 1u) << "a file beside the output";
}

// An output name that is a symbolic link stays one: the file it names is
// replaced. A link that names no file is itself replaced, so the maker never
// creates a file where a dangling link points. Each row's directory must end
// up like the one the row describes.
TEST(PatchRoad, OutputNamedByASymlinkReplacesTheFileItNames) {
  const std::string ips = encode_ips({Record::plain(1, "x")});
  const std::string made = read_file(stub_path()) + ips + name_field("TOOL.EXE") +
                           info_field("v2") + le32(~uint32_t(ips.size())) +
                           le32(uint32_t(ips.size()));
  struct Row {
    const char* label;
    bool link_names_a_file;
  };
  for (const Row& row : {Row{"link to an older patch", true}, Row{"dangling link", false}}) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    TempDir expected;
    for (const TempDir* d : {&dir, &expected}) {
      write_file(*d / "fix.ips", ips);
      std::filesystem::create_directory(*d / "sub");
    }
    if (row.link_names_a_file) {
      write_file(dir / "sub/OLD.EXE", "an older patch", 0644);
      ASSERT_EQ(symlink("sub/OLD.EXE", (dir / "NEW.EXE").c_str()), 0);
      write_file(expected / "sub/OLD.EXE", made, 0755);
      ASSERT_EQ(symlink("sub/OLD.EXE", (expected / "NEW.EXE").c_str()), 0);
    } else {
      ASSERT_EQ(symlink("sub/GONE.EXE", (dir / "NEW.EXE").c_str()), 0);
      write_file(expected / "NEW.EXE", made, 0755);
    }

    const Outcome outcome = run_maker(dir.path(), "fix.ips", answers("TOOL.EXE", "v2", "NEW.EXE"));
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.out, maker_success("NEW.EXE"));
    EXPECT_TRUE(snapshot(dir.path()) == snapshot(expected.path()));
  }
}

// How the replies reach the trailer, and how the Patcher shows the fields.
// The target does not exist, so every run ends with the not-found report.
struct ReplyCase {
  const char* label;
  std::string input;
  std::string name;    // the target name as the maker must keep it
  std::string info;    // the information line as the maker must keep it
  std::string output;  // the output name as the maker must keep it
};

// Failure messages name the row.
void PrintTo(const ReplyCase& row, std::ostream* out) { *out << row.label; }

class Replies : public testing::TestWithParam<ReplyCase> {};

TEST_P(Replies, ReachTheTrailerAndTheConsole) {
  const ReplyCase& row = GetParam();
  TempDir dir;
  write_file(dir / "fix.ips", "PATCHEOF");
  const Outcome made = run_maker(dir.path(), "fix.ips", row.input);
  ASSERT_EQ(made.status, 0) << made.out;
  EXPECT_EQ(made.out, maker_success(row.output));

  const Trailer trailer = decode_trailer(read_file(dir / row.output));
  EXPECT_EQ(trailer.target_name, name_field(row.name));
  EXPECT_EQ(trailer.info_text, info_field(row.info));

  const Outcome shown = run_patch(dir.path(), row.output);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, searching(name_field(row.name), info_field(row.info)) +
                           not_found(name_field(row.name)));
}

constexpr std::string_view letters79_text =
    "abcdefghijklmnopqrstuvwxyz" "ABCDEFGHIJKLMNOPQRSTUVWXYZ" "0123456789abcdefghijklmnopq";
static_assert(letters79_text.size() == 79);
const std::string letters79(letters79_text);

std::string repeated(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, Replies,
    testing::Values(
        ReplyCase{"plain", "MISSING.EXE\nsome info\nOUT.EXE\n", "MISSING.EXE", "some info",
                  "OUT.EXE"},
        ReplyCase{"crlf_line_ends", "MISSING.EXE\r\nsome info\r\nOUT.EXE\r\n", "MISSING.EXE",
                  "some info", "OUT.EXE"},
        ReplyCase{"cr_inside_a_line_is_dropped", "MIS\rSING.EXE\ninfo\nOUT\r.EXE\n", "MISSING.EXE",
                  "info", "OUT.EXE"},
        ReplyCase{"twelve_character_name", "ABCDEFGH.EXE\ni\nOUT.EXE\n", "ABCDEFGH.EXE", "i",
                  "OUT.EXE"},
        ReplyCase{"cr_does_not_count_toward_twelve", "ABCDEFGH.EXE\r\ni\nOUT.EXE\n", "ABCDEFGH.EXE",
                  "i", "OUT.EXE"},
        ReplyCase{"empty_name", "\ninfo\nOUT.EXE\n", "", "info", "OUT.EXE"},
        ReplyCase{"empty_info", "MISSING.EXE\n\nOUT.EXE\n", "MISSING.EXE", "", "OUT.EXE"},
        ReplyCase{"info_of_76", "M\n" + letters79.substr(0, 76) + "\nOUT.EXE\n", "M",
                  letters79.substr(0, 76), "OUT.EXE"},
        ReplyCase{"info_of_77", "M\n" + letters79.substr(0, 77) + "\nOUT.EXE\n", "M",
                  letters79.substr(0, 77), "OUT.EXE"},
        ReplyCase{"info_of_79", "M\n" + letters79 + "\nOUT.EXE\n", "M", letters79, "OUT.EXE"},
        // The rest of an overlong line is dropped; the next line is the next reply.
        ReplyCase{"info_of_200", "M\n" + letters79 + std::string(121, 'x') + "\nOUT.EXE\n", "M",
                  letters79, "OUT.EXE"},
        ReplyCase{"output_name_of_79", "M\ni\n" + letters79 + "\n", "M", "i", letters79},
        ReplyCase{"output_line_without_line_end", "M\ni\nOUT.EXE", "M", "i", "OUT.EXE"},
        // The Patcher prints each field only up to its first '$'.
        ReplyCase{"dollar_in_info", "M\nprice $5\nOUT.EXE\n", "M", "price $5", "OUT.EXE"},
        ReplyCase{"dollar_in_name", "A$B.EXE\ni\nOUT.EXE\n", "A$B.EXE", "i", "OUT.EXE"},
        // UTF-8 outside ASCII is kept in code page 437 (é 82h, a no-break
        // space FFh), 77 characters of it.
        ReplyCase{"bytes_above_127", "M\n\xc3\xa9t\xc3\xa9 \xc2\xa0\nOUT.EXE\n", "M",
                  "\x82t\x82 \xff", "OUT.EXE"},
        ReplyCase{"info_of_90_two_byte_characters", "M\n" + repeated("\xc3\xa9", 90) + "\nOUT.EXE\n",
                  "M", std::string(77, '\x82'), "OUT.EXE"}),
    [](const testing::TestParamInfo<ReplyCase>& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace e2e
