// The web layer on this machine: its heap, its stored files and the two
// runs the page calls, over an arena that grows like WebAssembly memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format/crc32.h"
#include "format/pe.h"
#include "format/trailer.h"
#include "maker/maker.h"
#include "patcher/patcher.h"
#include "platform/files.h"
#include "platform/patcher_console.h"
#include "platform/web/exports.h"
#include "platform/web/heap.h"
#include "platform/web/page.h"
#include "platform/web/stored_files.h"
#include "tests/support/guard_builder.h"
#include "tests/support/ips_builder.h"
#include "tests/support/same_bytes.h"
#include "tests/web/host_memory.h"

namespace korvanel::maker {
// The stub these tests' maker carries: 24 bytes, beginning "STUB".
const uint32_t stub_length = 24;
const uint8_t stub_magic[stub_magic_size] = {'S', 'T', 'U', 'B'};
}  // namespace korvanel::maker

namespace korvanel::web {
namespace {

using testing::Bytes;
using testing::plain;
using testing::run;

constexpr uint64_t mib = 1u << 20;

class WebLayer : public ::testing::Test {
 public:
  void SetUp() override { host_memory::reset(64 * 1024, 20 * mib); }

  // A block holding `bytes`, as the page reserves and fills one.
  uint8_t* place(const Bytes& bytes) {
    uint8_t* const block = korvanel_reserve(uint32_t(bytes.size()));
    EXPECT_NE(block, nullptr);
    if (block != nullptr && !bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    return block;
  }
  uint8_t* place(const std::string& text) { return place(Bytes(text.begin(), text.end())); }

  Bytes result() {
    const uint8_t* const data = korvanel_result_data();
    return data == nullptr ? Bytes() : Bytes(data, data + korvanel_result_size());
  }
};

// --- The heap ----------------------------------------------------------------

TEST_F(WebLayer, HeapBlocksAreAlignedApartAndGrowMemory) {
  uint8_t* const first = heap::reserve(3);
  uint8_t* const second = heap::reserve(100 * 1024);
  uint8_t* const third = heap::reserve(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(third, nullptr);
  for (uint8_t* block : {first, second, third}) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % heap::block_alignment, 0u);
  }
  EXPECT_GE(second, first + 3);
  EXPECT_GE(third, second + 100 * 1024);
  EXPECT_GT(host_memory::size(), 100u * 1024);
}

TEST_F(WebLayer, HeapGrowsOnlyTheLastBlockInPlace) {
  uint8_t* const first = heap::reserve(10);
  uint8_t* const second = heap::reserve(10);
  EXPECT_FALSE(heap::extend(first, 10, 20));  // it would run into `second`
  EXPECT_FALSE(heap::extend(second, 9, 20));  // not the block's length
  EXPECT_TRUE(heap::extend(second, 10, 2 * mib));
  uint8_t* const third = heap::reserve(1);
  EXPECT_GE(third, second + 2 * mib);
  // An empty block shares its place with the next one, and so cannot grow.
  uint8_t* const empty = heap::reserve(0);
  uint8_t* const after = heap::reserve(16);
  EXPECT_EQ(empty, after);
  EXPECT_FALSE(heap::extend(empty, 0, 8));
}

TEST_F(WebLayer, HeapRefusesWhatMemoryCannotHoldAndStaysUsable) {
  EXPECT_EQ(heap::reserve(uint32_t(21 * mib)), nullptr);
  uint8_t* const block = heap::reserve(uint32_t(18 * mib));
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(heap::extend(block, uint32_t(18 * mib), uint32_t(21 * mib)));
  // Less than the minimum growth is left; exactly what is missing still fits.
  EXPECT_TRUE(heap::extend(block, uint32_t(18 * mib), uint32_t(20 * mib - 4096)));
}

// --- Stored files ------------------------------------------------------------

TEST_F(WebLayer, SeeksAsDosDoesAndReadsNothingBeforeTheStartOrPastTheEnd) {
  clear_files();
  store_file(Slot::own, "own", place("0123456789"), 10);
  os::Handle handle = os::no_handle;
  ASSERT_TRUE(os::open_existing("own", os::Access::read_only, handle));
  struct Case {
    os::Origin origin;
    int32_t distance;
    uint32_t position;  // what seek reports
    std::string read;   // what a read of 4 bytes then delivers
  };
  const Case cases[] = {
      {os::Origin::start, 3, 3, "3456"},   {os::Origin::end, -2, 8, "89"},
      {os::Origin::current, -5, 5, "5678"}, {os::Origin::end, 5, 15, ""},
      {os::Origin::end, -11, uint32_t(-1), ""}, {os::Origin::start, -1, uint32_t(-1), ""},
  };
  for (const Case& c : cases) {
    if (c.origin == os::Origin::current) {
      uint32_t ignored = 0;
      ASSERT_TRUE(os::seek(handle, os::Origin::start, 10, ignored));
    }
    uint32_t position = 0;
    ASSERT_TRUE(os::seek(handle, c.origin, c.distance, position)) << c.distance;
    EXPECT_EQ(position, c.position) << c.distance;
    char buffer[4] = {};
    uint16_t done = 99;
    ASSERT_TRUE(os::read(handle, buffer, 4, done));
    EXPECT_EQ(std::string(buffer, done), c.read) << c.distance;
  }
  // A file before its start stands at its end: the next relative seek
  // starts from there, as on the buffered platforms.
  uint32_t position = 0;
  ASSERT_TRUE(os::seek(handle, os::Origin::start, -4, position));
  ASSERT_TRUE(os::seek(handle, os::Origin::current, -3, position));
  EXPECT_EQ(position, 7u);
  char buffer[4] = {};
  uint16_t done = 0;
  ASSERT_TRUE(os::read(handle, buffer, 4, done));
  EXPECT_EQ(std::string(buffer, done), "789");
}

TEST_F(WebLayer, WritePastTheEndLeavesZerosInTheGap) {
  clear_files();
  store_file(Slot::target, "target", place("abc"), 3);
  os::Handle handle = os::no_handle;
  ASSERT_TRUE(os::open_target("ANY.NAME", os::TargetNaming::dos_name, handle));
  uint32_t position = 0;
  uint16_t done = 0;
  ASSERT_TRUE(os::seek(handle, os::Origin::start, 70000, position));
  ASSERT_TRUE(os::write(handle, "xy", 2, done));
  EXPECT_EQ(done, 2);
  const StoredFile& file = stored_file(Slot::target);
  ASSERT_EQ(file.size, 70002u);
  Bytes expected(70002, 0);
  expected[0] = 'a', expected[1] = 'b', expected[2] = 'c';
  expected[70000] = 'x', expected[70001] = 'y';
  EXPECT_SAME_BYTES(Bytes(file.data, file.data + file.size), expected);
}

TEST_F(WebLayer, TruncateCutsTheFileAndNeverLengthensIt) {
  clear_files();
  store_file(Slot::target, "target", place("abcdef"), 6);
  os::Handle handle = os::no_handle;
  ASSERT_TRUE(os::open_target("T", os::TargetNaming::dos_name, handle));
  EXPECT_FALSE(os::truncate(handle, 7));
  ASSERT_TRUE(os::truncate(handle, 2));
  uint32_t position = 0;
  uint16_t done = 0;
  ASSERT_TRUE(os::seek(handle, os::Origin::end, 0, position));
  EXPECT_EQ(position, 2u);
  ASSERT_TRUE(os::write(handle, "Z", 1, done));
  const StoredFile& file = stored_file(Slot::target);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data), file.size), "abZ");
  os::close(handle);
  EXPECT_FALSE(os::truncate(handle, 0));
}

TEST_F(WebLayer, FileThatIsNotTheLastBlockMovesWhenItGrows) {
  clear_files();
  uint8_t* const data = place("abc");
  uint8_t* const behind = place("keep");
  store_file(Slot::target, "target", data, 3);
  os::Handle handle = os::no_handle;
  ASSERT_TRUE(os::open_target("T", os::TargetNaming::dos_name, handle));
  uint32_t position = 0;
  uint16_t done = 0;
  ASSERT_TRUE(os::seek(handle, os::Origin::end, 0, position));
  ASSERT_TRUE(os::write(handle, "defg", 4, done));
  const StoredFile& file = stored_file(Slot::target);
  EXPECT_NE(file.data, data);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data), file.size), "abcdefg");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(behind), 4), "keep");
}

TEST_F(WebLayer, WriteThatMemoryCannotHoldWritesNothing) {
  host_memory::reset(64 * 1024, 2 * mib);
  clear_files();
  store_file(Slot::target, "target", place("abc"), 3);
  os::Handle handle = os::no_handle;
  ASSERT_TRUE(os::open_target("T", os::TargetNaming::dos_name, handle));
  uint32_t position = 0;
  uint16_t done = 99;
  ASSERT_TRUE(os::seek(handle, os::Origin::start, int32_t(3 * mib), position));
  ASSERT_TRUE(os::write(handle, "x", 1, done));
  EXPECT_EQ(done, 0);
  EXPECT_EQ(stored_file(Slot::target).size, 3u);
}

TEST_F(WebLayer, ClosedOrUnknownHandlesServeNothing) {
  clear_files();
  store_file(Slot::own, "own", place("abc"), 3);
  os::Handle handle = os::no_handle;
  EXPECT_FALSE(os::open_existing("other", os::Access::read_only, handle));
  EXPECT_FALSE(os::open_target("T", os::TargetNaming::dos_name, handle));  // no target handed over
  ASSERT_TRUE(os::open_existing("own", os::Access::read_only, handle));
  os::close(handle);
  char buffer[3];
  uint16_t done = 0;
  uint32_t position = 0;
  EXPECT_FALSE(os::read(handle, buffer, 3, done));
  EXPECT_FALSE(os::seek(handle, os::Origin::start, 0, position));
  EXPECT_FALSE(os::read(os::no_handle, buffer, 3, done));
}

// --- The console ---------------------------------------------------------------

TEST_F(WebLayer, ConsoleHandsOverTextsUpToTheirDollar) {
  os::print_string("name\0$ not this$");  // the NUL is handed over too
  os::print_character('"');
  os::print_string("OK\r\n$");
  EXPECT_EQ(host_memory::console(), std::string("name\0\"OK\r\n", 10));
}

// --- The maker's run ---------------------------------------------------------------

const Bytes stub_bytes = {'S', 'T', 'U', 'B', 'a', ' ', 'P', 'a', 't', 'c', 'h', 'e',
                          'r', ' ', 'o', 'f', ' ', '2', '4', ' ', 'b', 'y', 't', 'e'};
const Bytes ips = testing::ips_stream({plain(4, {1, 2, 3}), run(9, 5, 0xCC)});
const std::string prompts = "File to patch>IPS Info>EXE Filename>";

struct MakeRun {
  int32_t status;
  std::string console;
  Bytes result;
};

class WebMaker : public WebLayer {
 public:
  // With an `original`, the maker is given it as its second argument,
  // under the name `original_name`.
  MakeRun make(const std::string& input, const Bytes& ips_file = ips,
               const std::string& ips_name = "fix.ips", const Bytes* original = nullptr,
               const std::string& original_name = "TOOL.EXE") {
    uint8_t* const own = place(stub_bytes);
    uint8_t* const name = place(ips_name + '\0');
    uint8_t* const ips_block = place(ips_file);
    uint8_t* const input_block = place(input);
    uint8_t* const original_name_block = original ? place(original_name + '\0') : nullptr;
    uint8_t* const original_block = original ? place(*original) : nullptr;
    const int32_t status = korvanel_make(
        own, uint32_t(stub_bytes.size()), reinterpret_cast<const char*>(name), ips_block,
        uint32_t(ips_file.size()), input_block, uint32_t(input.size()),
        reinterpret_cast<const char*>(original_name_block), original_block,
        original ? uint32_t(original->size()) : 0);
    return {status, host_memory::console(), result()};
  }
};

TEST_F(WebMaker, WritesStubStreamAndTrailer) {
  ASSERT_EQ(stub_bytes.size(), maker::stub_length);
  const MakeRun made = make("TOOL.EXE\nFixes the intro\nNEW.EXE\n");
  EXPECT_EQ(made.status, 0);
  EXPECT_EQ(made.console, "Tessalon\n\n" + prompts + "\nEXE Patch \"NEW.EXE\" created.");
  EXPECT_SAME_BYTES(made.result,
                    testing::patch_executable(stub_bytes, ips, "TOOL.EXE", "Fixes the intro"));
  EXPECT_EQ(korvanel_make_failure(), uint32_t(maker::Failure::none));
}

// Given the original, the page's maker writes its guard between the stub and
// the stream, as every maker does; an original the patch leaves as it is, is
// refused.
TEST_F(WebMaker, WritesTheGuardOfTheOriginal) {
  const std::vector<testing::Record> records = {plain(4, {1, 2, 3}), run(9, 5, 0xCC)};
  const Bytes original(64, 0x41);
  const MakeRun made = make("TOOL.EXE\nv2\nNEW.EXE\n", ips, "fix.ips", &original);
  EXPECT_EQ(made.status, 0) << made.console;
  EXPECT_SAME_BYTES(made.result, testing::patch_executable_with_records(
                                     stub_bytes, testing::guard_record(original, records), ips,
                                     "TOOL.EXE", "v2"));
  host_memory::reset(64 * 1024, 20 * mib);
  const Bytes patched = testing::apply(original, records);
  const MakeRun refused = make("TOOL.EXE\nv2\nNEW.EXE\n", ips, "fix.ips", &patched);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(korvanel_make_failure(), uint32_t(maker::Failure::original_unchanged));
  EXPECT_TRUE(refused.result.empty());
}

TEST_F(WebMaker, OutputOfManyPiecesIsWrittenWhole) {
  Bytes big_record(60000, 0x5A);
  const Bytes big = testing::ips_stream({plain(0, big_record), plain(70000, big_record)});
  const MakeRun made = make("T\n\nOUT\n", big);
  ASSERT_EQ(made.status, 0);
  EXPECT_SAME_BYTES(made.result, testing::patch_executable(stub_bytes, big, "T", ""));
}

TEST_F(WebMaker, RefusesWithTheMakersTextsAndGivesNoResult) {
  struct Case {
    const char* what;
    Bytes ips_file;
    std::string input;
    std::string ending;
    maker::Failure failure;
  };
  const Bytes lower = {'p', 'a', 't', 'c', 'h', 'E', 'O', 'F'};
  const Case cases[] = {
      {"invalid IPS", lower, "T\nI\nO\n", "Invalid IPS patch file.\n\n", maker::Failure::ips_invalid},
      {"name of 13", ips, "ABCDEFGH.IJKL\nI\nO\n", "File to patch>Error: Filename is invalid.\n\n", maker::Failure::name_invalid},
      {"empty output", ips, "T\nI\n\n", prompts + "Can't open \"\".\n\n", maker::Failure::cannot_open},
      {"no input", ips, "", prompts + "Can't open \"\".\n\n", maker::Failure::cannot_open},
      {"output in a directory", ips, "T\nI\nsub/O.EXE\n", prompts + "Can't open \"sub/O.EXE\".\n\n", maker::Failure::cannot_open},
      {"output in a DOS directory", ips, "T\nI\nC:\\O.EXE\n", prompts + "Can't open \"C:\\O.EXE\".\n\n", maker::Failure::cannot_open},
      {"output is the IPS file", ips, "T\nI\nfix.ips\n", prompts + "Can't open \"fix.ips\".\n\n", maker::Failure::cannot_open},
      {"output spells the target", ips, "TOOL.EXE\n\ntool.exe\n",
       prompts + "Can't open \"tool.exe\".\n\n", maker::Failure::cannot_open},
      {"output is .", ips, "T\nI\n.\n", prompts + "Can't open \".\".\n\n", maker::Failure::cannot_open},
      {"output is ..", ips, "T\nI\n..\n", prompts + "Can't open \"..\".\n\n", maker::Failure::cannot_open},
      {"output holds a NUL", ips, std::string("T\nI\nO\0.EXE\n", 11),
       prompts + "Can't open \"O\".\n\n", maker::Failure::cannot_open},
  };
  for (const Case& c : cases) {
    host_memory::reset(64 * 1024, 20 * mib);
    const MakeRun made = make(c.input, c.ips_file);
    EXPECT_EQ(made.status, 1) << c.what;
    EXPECT_EQ(korvanel_make_failure(), uint32_t(c.failure)) << c.what;
    EXPECT_EQ(made.console, "Tessalon\n\n" + c.ending) << c.what;
    EXPECT_TRUE(made.result.empty()) << c.what;
    EXPECT_EQ(korvanel_result_data(), nullptr) << c.what;
  }
}

// --- The Patcher's run ---------------------------------------------------------------

const std::string banner = "Marrowin v0.99\r\n";
const std::string success = "\r\n\r\nPatching...OK\r\nFile patched sucessfully!\r\n";
const std::string invalid = "\r\nError: It appears that this is not a vaild IPS patch.\r\n";

struct ApplyRun {
  int32_t status;
  std::string console;
  Bytes result;
};

class WebPatcher : public WebLayer {
 public:
  // Places the patch and then the target, as the page does, or the target
  // first when `target_first`, so that a growing target has to move.
  // The patch's block has room for a trailer behind it, as the page leaves
  // it; that room holds bytes of no meaning, which a run must not read.
  ApplyRun apply(const Bytes& patch, const Bytes& target, bool target_first = false,
                 const char* target_name = "TOOL.EXE") {
    uint8_t* target_block = target_first ? place(target) : nullptr;
    Bytes with_room = patch;
    with_room.resize(patch.size() + format::trailer_size, 0xA5);
    uint8_t* const patch_block = place(with_room);
    if (!target_first) target_block = place(target);
    const int32_t status = korvanel_apply(patch_block, uint32_t(patch.size()), target_block,
                                          uint32_t(target.size()), target_name);
    return {status, host_memory::console(), result()};
  }
};

std::string shown_info(const std::string& info) {
  return info + '\0' + std::string(76 - info.size(), ' ') + "\r\n";
}

TEST_F(WebPatcher, AppliesTheRecordsAndGrowsTheTargetInEitherPlace) {
  const std::vector<testing::Record> records = {plain(2, {9, 8, 7}), run(0x10000, 300, 0xEE),
                                                plain(0xFFFFFF, Bytes(65535, 0x42))};
  const Bytes patch =
      testing::patch_executable(stub_bytes, testing::ips_stream(records), "TOOL.EXE", "v2");
  const Bytes target(1000, 0x11);
  for (const bool target_first : {false, true}) {
    host_memory::reset(64 * 1024, 20 * mib);
    const ApplyRun applied = apply(patch, target, target_first);
    EXPECT_EQ(applied.status, 1);
    EXPECT_EQ(applied.console, banner + shown_info("v2") + "\r\nSearching for \"TOOL.EXE" +
                                   '\0' + '"' + success);
    EXPECT_EQ(applied.result, testing::apply(target, records)) << target_first;
  }
}

uint32_t crc_of(const Bytes& bytes) {
  return format::crc32(0, bytes.data(), uint32_t(bytes.size()));
}

// A plain IPS file runs as a patch executable with no stub, its trailer
// naming the picked file where the name fits the trailer, in code page 437.
TEST_F(WebPatcher, PlainIpsFileIsAppliedWithTheCrcOfTheTargetBeforeAndAfter) {
  const std::vector<testing::Record> records = {plain(2, {9, 8, 7}), run(3000, 300, 0xEE)};
  const Bytes stream = testing::ips_stream(records);
  const Bytes target(1000, 0x11);
  struct Case {
    const char* picked_name;
    std::string searched;
  };
  const Case cases[] = {
      {"TOOL.EXE", "TOOL.EXE"},
      {"\xC3\x9C.BIN", "\x9A.BIN"},      // Ü.BIN
      {"TWELVE_CHARS", "TWELVE_CHARS"},
      {"THIRTEEN.CHAR", ""},                // longer than the field
      {"\xE2\x82\xAC.BIN", ""},          // the euro sign, which code page 437 lacks
      {"TO$L.EXE", ""},                     // the Patcher would print it up to the '$'
  };
  for (const Case& c : cases) {
    host_memory::reset(64 * 1024, 20 * mib);
    const ApplyRun applied = apply(stream, target, false, c.picked_name);
    EXPECT_EQ(applied.status, korvanel_applied_ips_file) << c.picked_name;
    EXPECT_EQ(applied.console, banner + shown_info("") + "\r\nSearching for \"" + c.searched +
                                   '\0' + '"' + success)
        << c.picked_name;
    EXPECT_EQ(applied.result, testing::apply(target, records)) << c.picked_name;
    EXPECT_EQ(korvanel_crc32_before(), crc_of(target)) << c.picked_name;
    EXPECT_EQ(korvanel_crc32_after(), crc_of(applied.result)) << c.picked_name;
    EXPECT_EQ(korvanel_records_applied(), 2u) << c.picked_name;
    EXPECT_EQ(korvanel_apply_failure(), uint32_t(patcher::Failure::none)) << c.picked_name;
  }
}

// A file of an IPS stream and its trailer, with no stub in front: the
// stream begins at the file's first byte.
TEST_F(WebPatcher, PatchExecutableWithNoStubIsApplied) {
  const std::vector<testing::Record> records = {plain(0, {1, 2, 3}), plain(50, {4})};
  const Bytes patch = testing::patch_executable({}, testing::ips_stream(records), "T.BIN", "v3");
  const Bytes target(40, 0x22);
  const ApplyRun applied = apply(patch, target);
  EXPECT_EQ(applied.status, korvanel_applied_patch_executable);
  EXPECT_EQ(applied.console,
            banner + shown_info("v3") + "\r\nSearching for \"T.BIN" + '\0' + '"' + success);
  EXPECT_EQ(applied.result, testing::apply(target, records));
}

TEST_F(WebPatcher, DamagedIpsFileGivesTheInvalidPatchTextAndNoResult) {
  const Bytes stream = testing::ips_stream({plain(0, {1, 2})});
  const Bytes no_end(stream.begin(), stream.end() - 3);
  Bytes cut_record = stream;
  cut_record[5 + 3 + 1] = 9;  // the record's size now reaches past "EOF"
  const Bytes header_only = {'P', 'A', 'T', 'C', 'H'};
  const std::string searching = "\r\nSearching for \"TOOL.EXE" + std::string(1, '\0') +
                                "\"\r\n\r\nPatching...";
  const std::pair<const char*, Bytes> cases[] = {
      {"no end marker", no_end}, {"record cut", cut_record}, {"header alone", header_only}};
  for (const auto& [what, ips_file] : cases) {
    host_memory::reset(64 * 1024, 20 * mib);
    const ApplyRun applied = apply(ips_file, Bytes(4, 0x33));
    EXPECT_EQ(applied.status, korvanel_apply_failed) << what;
    EXPECT_EQ(korvanel_apply_failure(), uint32_t(patcher::Failure::invalid_patch)) << what;
    EXPECT_EQ(applied.console, banner + shown_info("") + searching + invalid) << what;
    EXPECT_TRUE(applied.result.empty()) << what;
  }
}

// What a made patch executable shows when it runs, for the page's preview:
// its run with no file to patch, which writes nothing.
TEST_F(WebPatcher, PreviewShowsTheFieldsAndFindsNoFile) {
  const Bytes patch = testing::patch_executable(
      stub_bytes, testing::ips_stream({plain(0, {1})}), "\x9A.BIN", "Traducci\xA2n");
  korvanel_preview(place(patch), uint32_t(patch.size()));
  EXPECT_EQ(host_memory::console(),
            banner + shown_info("Traducci\xA2n") + "\r\nSearching for \"\x9A.BIN" + '\0' +
                "\"\r\nError: Cannot find the file \"\x9A.BIN" + '\0' + "\".");
  EXPECT_EQ(korvanel_result_data(), nullptr);
  EXPECT_EQ(korvanel_apply_failure(), uint32_t(patcher::Failure::not_found));
}

TEST_F(WebPatcher, DamagedPatchGivesTheInvalidPatchTextAndNoResult) {
  const Bytes stream = testing::ips_stream({plain(0, {1})});
  const Bytes good = testing::patch_executable(stub_bytes, stream, "T", "info");
  struct Case {
    const char* what;
    Bytes patch;
    std::string after_banner;
  };
  Bytes zero_trailer = good;
  for (size_t i = zero_trailer.size() - 8; i < zero_trailer.size(); ++i) zero_trailer[i] = 0;
  Bytes bad_header = good;
  bad_header[stub_bytes.size()] = 'p';
  Bytes cut_record = good;
  cut_record[stub_bytes.size() + 5 + 3 + 1] = 2;  // the record's size is now 2, past "EOF"
  Bytes too_long = good;  // ips_size reaches before the file's start
  too_long[too_long.size() - 1] = 0x7F;
  too_long[too_long.size() - 5] = 0x80;
  const Case cases[] = {
      {"trailer", zero_trailer, invalid},
      {"header", bad_header, shown_info("info") + invalid},
      {"record", cut_record,
       shown_info("info") + "\r\nSearching for \"T" + '\0' + "\"\r\n\r\nPatching..." + invalid},
      {"ips_size", too_long, shown_info("info") + invalid},
      {"not a patch", Bytes(50, 0), invalid},
  };
  for (const Case& c : cases) {
    host_memory::reset(64 * 1024, 20 * mib);
    const ApplyRun applied = apply(c.patch, Bytes(4, 0));
    EXPECT_EQ(applied.status, 0) << c.what;
    EXPECT_EQ(korvanel_apply_failure(), uint32_t(patcher::Failure::invalid_patch)) << c.what;
    EXPECT_EQ(applied.console, banner + c.after_banner) << c.what;
    EXPECT_TRUE(applied.result.empty()) << c.what;
  }
}

TEST_F(WebPatcher, TargetThatMemoryCannotGrowIsAWriteErrorWithNoResult) {
  host_memory::reset(64 * 1024, 3 * mib);
  const Bytes patch = testing::patch_executable(
      stub_bytes, testing::ips_stream({plain(0xF00000, {1, 2})}), "T", "");
  const ApplyRun applied = apply(patch, Bytes(10, 0));
  EXPECT_EQ(applied.status, 0);
  EXPECT_NE(applied.console.find("\r\nError: Write error.\r\n"), std::string::npos)
      << applied.console;
  EXPECT_EQ(korvanel_apply_failure(), uint32_t(patcher::Failure::write));
  EXPECT_TRUE(applied.result.empty());
}

// The page's test of a dropped file: a patch executable, also once a signing
// tool has padded it and appended its certificate table, is told from an IPS
// file, a file to patch and a patch executable that is damaged. The stub is
// one the locator reads as a PE file (tests/support/ips_builder.h), data
// directory 4 empty.
TEST_F(WebPatcher, TellsPatchExecutablesSignedOrNotFromOtherFiles) {
  constexpr uint32_t stub_size = 0x100;
  constexpr uint32_t entry = testing::pe_like_certificate_entry;
  const Bytes stub = testing::pe_like_stub(stub_size);
  const Bytes stream = testing::ips_stream({plain(0, {1, 2})});
  const Bytes unsigned_file = testing::patch_executable(stub, stream, "T", "info");
  // Zeros to a multiple of 8 (the stream of 13 bytes leaves 3 to pad), then
  // a table of bytes that are no zeros, which the entry describes.
  const auto signed_with = [](Bytes file, uint32_t table_size) {
    while (file.size() % format::certificate_alignment != 0) file.push_back(0);
    testing::store_u32_le(file, entry, uint32_t(file.size()));
    testing::store_u32_le(file, entry + 4, table_size);
    for (uint32_t i = 0; i < table_size; ++i) file.push_back(uint8_t(0x30 + i % 64));
    return file;
  };
  const Bytes signed_file = signed_with(unsigned_file, 1200);
  ASSERT_NE(signed_file.size() - 1200, unsigned_file.size());  // there is padding
  Bytes bad_header = signed_file;
  bad_header[stub_size] = 'p';
  Bytes bad_size_check = unsigned_file;
  bad_size_check[unsigned_file.size() - 8] = 0;
  Bytes short_entry = signed_file;  // the table seems to end before the file's end
  testing::store_u32_le(short_entry, entry + 4, 1199);
  Bytes stream_too_long = unsigned_file;  // ips_size reaches before the file's start
  testing::store_u32_le(stream_too_long, unsigned_file.size() - 8, ~0x7FFFu);
  testing::store_u32_le(stream_too_long, unsigned_file.size() - 4, 0x7FFFu);
  struct Case {
    const char* what;
    Bytes file;
    int32_t expected;
  };
  const Case cases[] = {
      {"unsigned", unsigned_file, 1},
      {"signed", signed_file, 1},
      {"signed, a table of 8", signed_with(unsigned_file, 8), 1},
      {"signed, damaged header", bad_header, 0},
      {"unsigned, damaged size check", bad_size_check, 0},
      {"signed, damaged entry", short_entry, 0},
      {"ips_size too long", stream_too_long, 0},
      {"the IPS file alone", stream, 0},
      {"a file to patch", Bytes(4000, 0x5A), 0},
      {"empty", Bytes(), 0},
  };
  for (const Case& c : cases) {
    host_memory::reset(64 * 1024, 20 * mib);
    uint8_t* const block = place(c.file);
    EXPECT_EQ(korvanel_is_patch_executable(block, uint32_t(c.file.size())), c.expected) << c.what;
    EXPECT_EQ(host_memory::console(), "") << c.what;
    EXPECT_EQ(korvanel_result_data(), nullptr) << c.what;
  }
}

}  // namespace
}  // namespace korvanel::web
