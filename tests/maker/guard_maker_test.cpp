// The maker with an original named: the guard it writes between the stub
// and the stream, against the record built straight from its definition.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maker/maker.h"
#include "tests/fake/fake_platform.h"
#include "tests/support/guard_builder.h"
#include "tests/support/ips_builder.h"
#include "tests/support/same_bytes.h"

namespace korvanel::maker {
namespace {

using testing::Bytes;
using testing::plain;
using testing::Record;
using testing::run;

const std::string banner = "Tessalon\n\n";
const std::string prompts = "File to patch>IPS Info>EXE Filename>";
// The stub of maker_test.cpp's maker, which this test binary shares.
const Bytes stub = fake::bytes_of("STUB and the Patcher");

Bytes pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 37 + i / 7);
  return bytes;
}

class GuardMaker : public ::testing::Test {
 public:
  // Makes NEW.EXE of `records` for `original` with the given window.
  int make(const std::vector<Record>& records, const Bytes& original, uint32_t window = 16) {
    return make(records, fake::File{original, false}, window);
  }

  // The same for an original that may be a sparse file.
  int make(const std::vector<Record>& records, const fake::File& original, uint32_t window) {
    fake::reset();
    Bytes own = fake::bytes_of("the maker's program image ");
    own.insert(own.end(), stub.begin(), stub.end());
    fake::world().files["korvanel"] = {own, false};
    fake::world().files["fix.ips"] = {testing::ips_stream(records), false};
    fake::world().files["TOOL.EXE"] = original;
    fake::world().input = "TOOL.EXE\nFixes the intro\nNEW.EXE\n";
    fake::world().guard_window_size = window;
    const char* arguments[] = {"korvanel", "fix.ips", "TOOL.EXE"};
    return korvanel::maker::run(3, arguments);
  }

  Bytes expected(const std::vector<Record>& records, const Bytes& original) {
    return testing::patch_executable_with_records(stub, testing::guard_record(original, records),
                                                  testing::ips_stream(records), "TOOL.EXE",
                                                  "Fixes the intro");
  }

  Bytes& file(const std::string& name) { return fake::world().files[name].bytes; }
};

TEST_F(GuardMaker, WritesTheGuardOfEveryPatchInEveryWindow) {
  struct Case {
    const char* what;
    std::vector<Record> records;
    Bytes original;
  };
  const Case cases[] = {
      {"one record inside", {plain(5, {1, 2, 3})}, pattern(40)},
      {"records out of order, overlapping, adjacent and a later one winning",
       {run(30, 6, 'r'), plain(3, {9, 9}), plain(4, {8, 8, 8}), plain(36, {7}), plain(2, {6})},
       pattern(50)},
      {"growth past the original with a gap", {plain(45, {1, 2}), run(0, 3, 0)}, pattern(40)},
      {"an original shorter than a window", {plain(1, {5})}, pattern(3)},
      {"an empty original", {plain(6, {1, 2})}, {}},
      {"ranges across window boundaries", {run(7, 20, 'x'), plain(31, {1, 2}), run(48, 8, 0)},
       pattern(64)},
      {"a run of length 0 writes nothing", {run(20, 0, 'e'), plain(2, {0})}, pattern(30)},
      {"an original past the reach", {plain(3, {4})}, pattern(5000)},
      {"a record past 2^24", {plain(0xFFFFFF - 2, {1, 2, 3, 4, 5})}, pattern(20)},
  };
  for (const Case& c : cases) {
    for (const uint32_t window : {8u, 16u, 64u, 4096u}) {
      SCOPED_TRACE(std::string(c.what) + ", window " + std::to_string(window));
      if (window == 8 && c.records.back().offset > 0x100000) continue;  // too many passes
      ASSERT_EQ(make(c.records, c.original, window), 0) << fake::world().console;
      EXPECT_EQ(fake::world().console, banner + prompts + "\nEXE Patch \"NEW.EXE\" created.");
      EXPECT_SAME_BYTES(file("NEW.EXE"), expected(c.records, c.original));
      EXPECT_EQ(fake::open_handles(), 0);
    }
  }
}

// An original past 4 GiB, a sparse file of the fake: the 16 MiB the records
// write in, zeros, and a tail, 5 GiB in all, read in windows of 1 MiB. Its
// lengths go out in their 64 bits, every byte past 4 GiB in the sum of the
// positions no record writes.
TEST_F(GuardMaker, WritesTheGuardOfAnOriginalPastFourGibibytes) {
  const size_t head_size = size_t(16) << 20;
  const Bytes head = pattern(head_size);
  const std::vector<Record> far{plain(1, {'E', 'A'}), run(0x800000, 300, 'r'),
                                plain(0xFFFFFF, {'Z'})};
  const Bytes tail = fake::bytes_of("tail");
  const uint64_t zeros = (uint64_t(5) << 30) - head_size - tail.size();
  fake::File original{head, false, zeros, head_size};
  original.bytes.insert(original.bytes.end(), tail.begin(), tail.end());
  ASSERT_EQ(make(far, original, 1u << 20), 0) << fake::world().console;
  EXPECT_EQ(fake::world().console, banner + prompts + "\nEXE Patch \"NEW.EXE\" created.");
  EXPECT_SAME_BYTES(file("NEW.EXE"),
                    testing::patch_executable_with_records(
                        stub, testing::guard_record(head, far, zeros, tail),
                        testing::ips_stream(far), "TOOL.EXE", "Fixes the intro"));
  EXPECT_EQ(fake::open_handles(), 0);
}

TEST_F(GuardMaker, RefusesAnOriginalThePatchLeavesAsItIs) {
  const Bytes original = pattern(40);
  struct Case {
    const char* what;
    std::vector<Record> records;
    bool refused;
  };
  const Case cases[] = {
      {"every record writes the bytes there", {plain(3, {original[3], original[4]}), run(9, 1, original[9])},
       true},
      {"a later record puts the first one's byte back",
       {plain(3, {0xEE}), plain(3, {original[3]})}, true},
      {"no record writes anything", {run(4, 0, 1)}, true},
      {"the bytes stay but the file grows", {plain(39, {original[39], 0})}, false},
      {"one byte changes", {plain(3, {original[3]}), plain(20, {uint8_t(original[20] ^ 1)})},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int status = make(c.records, original);
    if (c.refused) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(fake::world().console,
                banner + "The patch changes nothing in \"TOOL.EXE\": name the original file, not "
                         "the patched one.\n\n");
      EXPECT_EQ(fake::world().files.count("NEW.EXE"), 0u);
    } else {
      EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(fake::open_handles(), 0);
  }
}

TEST_F(GuardMaker, OriginalsThatCannotBeUsedAreNamed) {
  const std::vector<Record> records{plain(3, {1})};
  struct Case {
    const char* what;
    void (*prepare)();
    std::string console;
  };
  const Case cases[] = {
      {"missing", [] { fake::world().files.erase("TOOL.EXE"); }, "Can't find \"TOOL.EXE\".\n\n"},
      // The 8th read is the original's first: in front of it the own file's
      // stub search and the IPS file's tests take five, the pass over the
      // stream for the reach a record's two fields and the end marker.
      {"unreadable", [] { fake::inject(fake::Call::read, 8); }, "Can't read \"TOOL.EXE\".\n\n"},
      {"a stream that breaks off inside a record",
       [] { fake::world().files["fix.ips"].bytes = fake::bytes_of("PATCH\x00\x00\x03\x00\x09zzEOF"); },
       "Invalid IPS patch file.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::reset();
    Bytes own = fake::bytes_of("the maker's program image ");
    own.insert(own.end(), stub.begin(), stub.end());
    fake::world().files["korvanel"] = {own, false};
    fake::world().files["fix.ips"] = {testing::ips_stream(records), false};
    fake::world().files["TOOL.EXE"] = {pattern(10), false};
    fake::world().input = "TOOL.EXE\nFixes the intro\nNEW.EXE\n";
    c.prepare();
    const char* arguments[] = {"korvanel", "fix.ips", "TOOL.EXE"};
    EXPECT_EQ(korvanel::maker::run(3, arguments), 1);
    EXPECT_EQ(fake::world().console, banner + c.console);
    EXPECT_EQ(fake::world().files.count("NEW.EXE"), 0u);
    EXPECT_EQ(fake::open_handles(), 0);
  }
}

// The original is an input, as the IPS file is: an output of its name is
// refused, and the original, which the author may hold no other copy of,
// stays as it was.
TEST_F(GuardMaker, OutputNamedAsTheOriginalIsRefused) {
  const std::vector<Record> records{plain(3, {1})};
  const Bytes original = pattern(10);
  fake::reset();
  Bytes own = fake::bytes_of("the maker's program image ");
  own.insert(own.end(), stub.begin(), stub.end());
  fake::world().files["korvanel"] = {own, false};
  fake::world().files["fix.ips"] = {testing::ips_stream(records), false};
  fake::world().files["ORIG.BIN"] = {original, true};
  fake::world().input = "TOOL.EXE\nFixes the intro\nORIG.BIN\n";
  const char* arguments[] = {"korvanel", "fix.ips", "ORIG.BIN"};
  EXPECT_EQ(korvanel::maker::run(3, arguments), 1);
  EXPECT_EQ(fake::world().console, banner + prompts + "Can't open \"ORIG.BIN\".\n\n");
  EXPECT_SAME_BYTES(file("ORIG.BIN"), original);
  EXPECT_EQ(fake::open_handles(), 0);
}

TEST_F(GuardMaker, MoreArgumentsGetTheUsageText) {
  fake::reset();
  const char* arguments[] = {"korvanel", "fix.ips", "TOOL.EXE", "more"};
  EXPECT_EQ(korvanel::maker::run(4, arguments), 1);
  EXPECT_EQ(fake::world().console, banner + "Usage: korvanel <ipsfile.ips>\n"
                                            "       korvanel <ipsfile.ips> <originalfile>\n\n");
}

}  // namespace
}  // namespace korvanel::maker
