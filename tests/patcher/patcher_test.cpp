#include "patcher/patcher.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/fake/fake_platform.h"
#include "tests/support/ips_builder.h"
#include "tests/support/same_bytes.h"

namespace korvanel::patcher {
namespace {

using testing::Bytes;
using testing::plain;
using testing::Record;
using testing::run;

const std::string banner = "Marrowin v0.99\r\n";
const std::string load_error = "\r\nError: Program could not be loaded.\r\n";
const std::string seek_error = "\r\nError: Seek error.\r\n";
const std::string invalid = "\r\nError: It appears that this is not a vaild IPS patch.\r\n";
const std::string write_error = "\r\nError: Write error.\r\n";
const std::string patching = "\r\n\r\nPatching...";
const std::string success = "OK\r\nFile patched sucessfully!\r\n";

const Bytes stub = fake::bytes_of("MZ-not-really-a-stub");
const std::vector<Record> records{plain(2, {'X', 'Y', 'Z'}), run(6, 4, '-')};
const Bytes original = fake::bytes_of("abcdefgh");

// What print-string shows of a field: its bytes up to the first '$'.
std::string shown(const Bytes& field) {
  std::string text(field.begin(), field.end());
  return text.substr(0, text.find('$'));
}

const std::string info_shown = shown(testing::info_field("Fixes the intro"));
const std::string searching = "\r\nSearching for \"" + shown(testing::name_field("TOOL.EXE")) + "\"";
const std::string not_found =
    "\r\nError: Cannot find the file \"" + shown(testing::name_field("TOOL.EXE")) + "\".";

class Patcher : public ::testing::Test {
 public:
  void SetUp() override {
    fake::reset();
    ips_ = testing::ips_stream(records);
    own() = testing::patch_executable(stub, ips_, "TOOL.EXE", "Fixes the intro");
    fake::world().files["TOOL.EXE"] = {original, true};
  }

  Bytes& own() { return fake::world().files["PATCH.EXE"].bytes; }
  Bytes& target() { return fake::world().files["TOOL.EXE"].bytes; }
  // The trailer's bytes, counted from the trailer's start.
  uint8_t& trailer_byte(size_t offset) { return own()[own().size() - 104 + offset]; }

  void set_trailer_u32(size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) trailer_byte(offset + i) = uint8_t(value >> (8 * i));
  }

  Bytes ips_;
};

TEST_F(Patcher, SuccessfulRunPatchesTheTargetAndSaysSo) {
  const Result result = korvanel::patcher::run("PATCH.EXE");
  EXPECT_TRUE(result.patched);
  EXPECT_EQ(result.records_written, records.size());
  EXPECT_EQ(fake::world().console, banner + info_shown + searching + patching + success);
  EXPECT_SAME_BYTES(target(), testing::apply(original, records));
  EXPECT_EQ(fake::world().log, (std::vector<std::string>{"open PATCH.EXE", "open TOOL.EXE",
                                                         "close PATCH.EXE", "close TOOL.EXE"}));
}

TEST_F(Patcher, EveryFailureEndsWithItsTextAndClosesWhatIsOpen) {
  const std::vector<std::string> own_closed{"open PATCH.EXE", "close PATCH.EXE"};
  const std::vector<std::string> both_closed{"open PATCH.EXE", "open TOOL.EXE", "close PATCH.EXE",
                                             "close TOOL.EXE"};
  struct Case {
    const char* what;
    std::function<void(Patcher&)> damage;
    std::string console;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"own file missing", [](Patcher& p) { fake::world().files.erase("PATCH.EXE"); (void)p; },
       banner + load_error, {}},
      {"own file cannot be positioned", [](Patcher&) { fake::inject(fake::Call::seek, 1); },
       banner + seek_error, own_closed},
      {"own file shorter than a trailer", [](Patcher& p) { p.own().resize(103); },
       banner + invalid, own_closed},
      {"trailer's size fields zeroed", [](Patcher& p) { p.set_trailer_u32(96, 0); p.set_trailer_u32(100, 0); },
       banner + invalid, own_closed},
      {"stream cannot be positioned", [](Patcher&) { fake::inject(fake::Call::seek, 2); },
       banner + info_shown + seek_error, own_closed},
      {"header misspelled", [](Patcher& p) { p.own()[p.own().size() - 104 - p.ips_.size() + 4] = 'X'; },
       banner + info_shown + invalid, own_closed},
      {"ips_size reaches before the file's start",
       [](Patcher& p) { p.set_trailer_u32(96, ~100000u); p.set_trailer_u32(100, 100000); },
       banner + info_shown + invalid, own_closed},
      {"ips_size all ones wraps around", [](Patcher& p) { p.set_trailer_u32(100, 0xFFFFFFFF); },
       banner + info_shown + invalid, own_closed},
      // The five bytes where such a stream would begin read "PATCH": its three
      // bytes and the trailer's first two, which make the target "CHOL.EXE".
      {"ips_size shorter than a header",
       [](Patcher& p) {
         p.set_trailer_u32(96, ~3u);
         p.set_trailer_u32(100, 3);
         const char letters[] = "PATCH";
         for (size_t i = 0; i < 5; ++i) p.own()[p.own().size() - 107 + i] = uint8_t(letters[i]);
         fake::world().files["CHOL.EXE"] = {original, true};
       },
       banner + info_shown + invalid, own_closed},
      {"target missing", [](Patcher&) { fake::world().files.erase("TOOL.EXE"); },
       banner + info_shown + searching + not_found, own_closed},
      {"target read-only", [](Patcher&) { fake::world().files["TOOL.EXE"].writable = false; },
       banner + info_shown + searching + not_found, own_closed},
      // The seeks: to the trailer, to the stream, to the target's new length
      // less one (the byte is not there), to its end, back to the first
      // record, to the first record's offset in the target.
      {"target's length cannot be learned", [](Patcher&) { fake::inject(fake::Call::seek, 4); },
       banner + info_shown + searching + patching + seek_error, both_closed},
      {"stream cannot be positioned again", [](Patcher&) { fake::inject(fake::Call::seek, 5); },
       banner + info_shown + searching + patching + seek_error, both_closed},
      {"target cannot be positioned", [](Patcher&) { fake::inject(fake::Call::seek, 6); },
       banner + info_shown + searching + patching + seek_error, both_closed},
      {"write to the target fails", [](Patcher&) { fake::inject(fake::Call::write, 2); },
       banner + info_shown + searching + patching + write_error, both_closed},
      {"write to the target falls short", [](Patcher&) { fake::inject(fake::Call::write, 3, fake::Fault::short_count); },
       banner + info_shown + searching + patching + write_error, both_closed},
      // The close can be what writes the target out (DOS): no success without it.
      {"target's close fails after the records", [](Patcher&) { fake::inject(fake::Call::close, 2); },
       banner + info_shown + searching + patching + write_error, both_closed},
      // The own file was only read: what its close reports changes nothing.
      {"own file's close fails after the records", [](Patcher&) { fake::inject(fake::Call::close, 1); },
       banner + info_shown + searching + patching + success, both_closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.damage(*this);
    const Result result = korvanel::patcher::run("PATCH.EXE");
    EXPECT_EQ(fake::world().console, c.console);
    // The result says what the console says; the records of a failed run do
    // not count, even those written before the failure.
    const bool succeeded = c.console.ends_with(success);
    EXPECT_EQ(result.patched, succeeded);
    EXPECT_EQ(result.records_written, succeeded ? records.size() : 0u);
    EXPECT_EQ(fake::world().log, c.log);
    EXPECT_EQ(fake::open_handles(), 0);
  }
}

TEST_F(Patcher, DamagedStreamLeavesTheTargetUntouched) {
  // The stream is cut short inside every record and inside its end marker in
  // turn; the trailer is rewritten to fit, as a hand-made or truncated patch
  // might carry it. A cut inside the end marker goes with a target whose name
  // begins with the missing letters, so that a read past the stream's end
  // would find "EOF" there.
  for (size_t cut = 8; cut < ips_.size(); ++cut) {
    SCOPED_TRACE(cut);
    SetUp();
    const bool in_end_marker = cut + 3 >= ips_.size();
    const std::string name =
        in_end_marker ? std::string(ips_.begin() + long(cut), ips_.end()) + ".EXE" : "TOOL.EXE";
    fake::world().files.erase("TOOL.EXE");
    fake::world().files[name] = {original, true};
    const Bytes stream(ips_.begin(), ips_.begin() + long(cut));
    Bytes broken = stub;
    broken.insert(broken.end(), stream.begin(), stream.end());
    const Bytes t = testing::trailer(testing::name_field(name),
                                     testing::info_field("Fixes the intro"), ~uint32_t(cut),
                                     uint32_t(cut));
    broken.insert(broken.end(), t.begin(), t.end());
    own() = broken;
    korvanel::patcher::run("PATCH.EXE");
    EXPECT_EQ(fake::world().console, banner + info_shown + "\r\nSearching for \"" +
                                         shown(testing::name_field(name)) + "\"" + patching +
                                         invalid);
    EXPECT_SAME_BYTES(fake::world().files[name].bytes, original);
    EXPECT_TRUE(fake::world().write_sizes[name].empty());
  }
}

// The fixture's records end 2 bytes past the target's end: before any record
// is written the target is lengthened with zeros (write 1) and flushed (flush
// 1); the records are writes 2 and 3, the flush after them flush 2.
TEST_F(Patcher, FailedGrowthLeavesTheTargetAsItWas) {
  const std::string failed = banner + info_shown + searching + patching + write_error;
  Bytes grown = original;
  grown.resize(10, 0);
  struct Fault {
    fake::Call call;
    int nth;
    fake::Fault fault;
  };
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    Bytes target;  // after the run
  };
  const Case cases[] = {
      {"the zeros' write fails", {{fake::Call::write, 1, fake::Fault::fail}}, original},
      {"the zeros' write falls short", {{fake::Call::write, 1, fake::Fault::short_count}},
       original},
      {"the flush after the zeros fails", {{fake::Call::flush, 1, fake::Fault::fail}}, original},
      // The zeros cannot be taken off again: the report is the same, and no
      // record has been written.
      {"the flush fails and so does the cut",
       {{fake::Call::flush, 1, fake::Fault::fail}, {fake::Call::truncate, 1, fake::Fault::fail}},
       grown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (const Fault& f : c.faults) fake::inject(f.call, f.nth, f.fault);
    korvanel::patcher::run("PATCH.EXE");
    EXPECT_EQ(fake::world().console, failed);
    EXPECT_SAME_BYTES(target(), c.target);
    EXPECT_EQ(fake::world().write_sizes["TOOL.EXE"], std::vector<uint32_t>{2});
    EXPECT_EQ(fake::world().truncations["TOOL.EXE"], std::vector<uint32_t>{8});
    EXPECT_EQ(fake::open_handles(), 0);
  }
}

TEST_F(Patcher, GrowsTheTargetWithZerosBeforeTheFirstRecord) {
  struct Case {
    const char* what;
    std::vector<Record> records;
    std::vector<uint32_t> writes;  // to the target, in order
  };
  const Case cases[] = {
      {"a single record past the end, with a gap", {plain(20, {'Z', 'Z'})}, {14, 2}},
      // Only the furthest end counts, wherever it stands in the stream.
      {"the furthest record first", {run(30, 5, 'r'), plain(12, {'p'}), plain(0, {'0'})},
       {27, 5, 1, 1}},
      // A run of 0 writes nothing, however far out it stands.
      {"an empty run beyond the furthest record", {plain(9, {'n'}), run(0x100000, 0, 'e')},
       {2, 1}},
      {"more zeros than one request holds", {plain(0x20000, {'f'})}, {65535, 65530, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    own() = testing::patch_executable(stub, testing::ips_stream(c.records), "TOOL.EXE",
                                      "Fixes the intro");
    korvanel::patcher::run("PATCH.EXE");
    EXPECT_EQ(fake::world().console, banner + info_shown + searching + patching + success);
    EXPECT_SAME_BYTES(target(), testing::apply(original, c.records));
    EXPECT_EQ(fake::world().write_sizes["TOOL.EXE"], c.writes);
    EXPECT_TRUE(fake::world().truncations["TOOL.EXE"].empty());
  }
}

TEST_F(Patcher, TargetThatDoesNotGrowGetsOnlyTheRecordsWrites) {
  struct Case {
    const char* what;
    std::vector<Record> records;
  };
  const Case cases[] = {
      {"records inside the target", {plain(0, {'A'}), run(3, 2, 'r')}},
      {"a record that ends exactly at the end", {plain(5, {'x', 'y', 'z'})}},
      {"an empty run past the end", {run(8, 0, 'e'), run(0xFFFFFF, 0, 'e')}},
      {"no records at all", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    own() = testing::patch_executable(stub, testing::ips_stream(c.records), "TOOL.EXE",
                                      "Fixes the intro");
    const Result result = korvanel::patcher::run("PATCH.EXE");
    EXPECT_EQ(fake::world().console, banner + info_shown + searching + patching + success);
    EXPECT_SAME_BYTES(target(), testing::apply(original, c.records));
    std::vector<uint32_t> record_writes;
    for (const Record& r : c.records) {
      const uint32_t size = r.data.empty() ? r.run_length : uint32_t(r.data.size());
      if (size != 0) record_writes.push_back(size);
    }
    EXPECT_EQ(fake::world().write_sizes["TOOL.EXE"], record_writes);
    // A run of 0 writes nothing and is not counted as applied.
    EXPECT_TRUE(result.patched);
    EXPECT_EQ(result.records_written, record_writes.size());
    EXPECT_TRUE(fake::world().truncations["TOOL.EXE"].empty());
  }
}

TEST_F(Patcher, TrailerWithSizeCheckAllOnesStillPatches) {
  set_trailer_u32(96, 0xFFFFFFFF);
  korvanel::patcher::run("PATCH.EXE");
  EXPECT_EQ(fake::world().console, banner + info_shown + searching + patching + success);
  EXPECT_SAME_BYTES(target(), testing::apply(original, records));
}

TEST_F(Patcher, EmptyStreamStillNeedsTheTarget) {
  own() = testing::patch_executable(stub, testing::ips_stream({}), "TOOL.EXE", "Fixes the intro");
  korvanel::patcher::run("PATCH.EXE");
  EXPECT_EQ(fake::world().console, banner + info_shown + searching + patching + success);
  EXPECT_SAME_BYTES(target(), original);
  EXPECT_TRUE(fake::world().write_sizes["TOOL.EXE"].empty());

  SetUp();
  own() = testing::patch_executable(stub, testing::ips_stream({}), "TOOL.EXE", "Fixes the intro");
  fake::world().files.erase("TOOL.EXE");
  korvanel::patcher::run("PATCH.EXE");
  EXPECT_EQ(fake::world().console, banner + info_shown + searching + not_found);
}

TEST_F(Patcher, TextFieldsArePrintedAndOpenedOnlyWithinTheirField) {
  struct Case {
    const char* what;
    Bytes name;
    Bytes info;
    std::string name_shown;
    std::string name_opened;
    std::string info_shown;
  };
  const Case cases[] = {
      {"a '$' early in the information line", testing::name_field("TOOL.EXE"),
       testing::info_field("ab$cd"), std::string("TOOL.EXE\0", 9), "TOOL.EXE", "ab"},
      {"a '$' in the name cuts only what is shown", testing::name_field("A$B"),
       testing::info_field(""), "A", "A$B", shown(testing::info_field(""))},
      {"fields with no terminators at all", Bytes(16, 'N'), Bytes(80, 'i'), std::string(16, 'N'),
       std::string(16, 'N'), std::string(80, 'i')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::reset();
    Bytes file = stub;
    file.insert(file.end(), ips_.begin(), ips_.end());
    const Bytes t = testing::trailer(c.name, c.info, ~uint32_t(ips_.size()), uint32_t(ips_.size()));
    file.insert(file.end(), t.begin(), t.end());
    fake::world().files["PATCH.EXE"] = {file, false};
    fake::world().files[c.name_opened] = {original, true};
    korvanel::patcher::run("PATCH.EXE");
    EXPECT_EQ(fake::world().console, banner + c.info_shown + "\r\nSearching for \"" + c.name_shown +
                                         "\"" + patching + success);
    EXPECT_SAME_BYTES(fake::world().files[c.name_opened].bytes, testing::apply(original, records));
  }
}

}  // namespace
}  // namespace korvanel::patcher
