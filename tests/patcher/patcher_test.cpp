#include "patcher/patcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "tests/fake/fake_platform.h"
#include "tests/support/guard_builder.h"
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
  EXPECT_EQ(result.failure, Failure::none);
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
    Failure failure;  // what the result says ended the run
  };
  const Case cases[] = {
      {"own file missing", [](Patcher& p) { fake::world().files.erase("PATCH.EXE"); (void)p; },
       banner + load_error, {}, Failure::load},
      {"own file cannot be positioned", [](Patcher&) { fake::inject(fake::Call::seek, 1); },
       banner + seek_error, own_closed, Failure::seek},
      {"own file shorter than a trailer", [](Patcher& p) { p.own().resize(103); },
       banner + invalid, own_closed, Failure::invalid_patch},
      {"trailer's size fields zeroed", [](Patcher& p) { p.set_trailer_u32(96, 0); p.set_trailer_u32(100, 0); },
       banner + invalid, own_closed, Failure::invalid_patch},
      // The seeks: to the own file's end (its length), to the trailer, to
      // the stream, to the target's new length less one (the byte is not
      // there), to its end, back to the first record, to the first record's
      // offset in the target. (This own file is too short for PE headers:
      // none are sought.)
      {"trailer cannot be positioned", [](Patcher&) { fake::inject(fake::Call::seek, 2); },
       banner + seek_error, own_closed, Failure::seek},
      {"stream cannot be positioned", [](Patcher&) { fake::inject(fake::Call::seek, 3); },
       banner + info_shown + seek_error, own_closed, Failure::seek},
      {"header misspelled", [](Patcher& p) { p.own()[p.own().size() - 104 - p.ips_.size() + 4] = 'X'; },
       banner + info_shown + invalid, own_closed, Failure::invalid_patch},
      {"ips_size reaches before the file's start",
       [](Patcher& p) { p.set_trailer_u32(96, ~100000u); p.set_trailer_u32(100, 100000); },
       banner + info_shown + invalid, own_closed, Failure::invalid_patch},
      {"ips_size all ones wraps around", [](Patcher& p) { p.set_trailer_u32(100, 0xFFFFFFFF); },
       banner + info_shown + invalid, own_closed, Failure::invalid_patch},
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
       banner + info_shown + invalid, own_closed, Failure::invalid_patch},
      {"target missing", [](Patcher&) { fake::world().files.erase("TOOL.EXE"); },
       banner + info_shown + searching + not_found, own_closed, Failure::not_found},
      {"target read-only", [](Patcher&) { fake::world().files["TOOL.EXE"].writable = false; },
       banner + info_shown + searching + not_found, own_closed, Failure::not_found},
      {"target's length cannot be learned", [](Patcher&) { fake::inject(fake::Call::seek, 5); },
       banner + info_shown + searching + patching + seek_error, both_closed, Failure::seek},
      {"stream cannot be positioned again", [](Patcher&) { fake::inject(fake::Call::seek, 6); },
       banner + info_shown + searching + patching + seek_error, both_closed, Failure::seek},
      {"target cannot be positioned", [](Patcher&) { fake::inject(fake::Call::seek, 7); },
       banner + info_shown + searching + patching + seek_error, both_closed, Failure::seek},
      {"write to the target fails", [](Patcher&) { fake::inject(fake::Call::write, 2); },
       banner + info_shown + searching + patching + write_error, both_closed, Failure::write},
      {"write to the target falls short", [](Patcher&) { fake::inject(fake::Call::write, 3, fake::Fault::short_count); },
       banner + info_shown + searching + patching + write_error, both_closed, Failure::write},
      // The close can be what writes the target out (DOS): no success without it.
      {"target's close fails after the records", [](Patcher&) { fake::inject(fake::Call::close, 2); },
       banner + info_shown + searching + patching + write_error, both_closed, Failure::write},
      // The own file was only read: what its close reports changes nothing.
      {"own file's close fails after the records", [](Patcher&) { fake::inject(fake::Call::close, 1); },
       banner + info_shown + searching + patching + success, both_closed, Failure::none},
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
    EXPECT_EQ(result.failure, c.failure);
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

// The file the user names on the command line is the target, named as given
// in the texts (with no NUL of a trailer field), in place of the trailer's
// name; more than one argument, or a target that is the patch executable
// itself under any name, opens nothing for writing and writes nothing.
TEST_F(Patcher, TargetNamedOnTheCommandLine) {
  const std::string too_many = "\r\nError: Too many arguments.\r\n";
  const auto searching_for = [](const std::string& name) {
    return "\r\nSearching for \"" + name + "\"";
  };
  const auto cannot_find = [](const std::string& name) {
    return "\r\nError: Cannot find the file \"" + name + "\".";
  };
  const std::string trailer_name = shown(testing::name_field("TOOL.EXE"));
  struct Case {
    const char* what;
    uint32_t arguments;
    const char* given;
    std::function<void()> lay_out;  // beside PATCH.EXE and TOOL.EXE
    std::string console;            // behind the banner
    const char* patched;            // the file that gets the records, or none
  };
  const Case cases[] = {
      {"no argument: the trailer's name", 0, nullptr, [] {},
       info_shown + searching + patching + success, "TOOL.EXE"},
      {"a path elsewhere, with blanks and a '$' in it", 1, "../games/My $ Game (USA).nes",
       [] { fake::world().files["../games/My $ Game (USA).nes"] = {original, true}; },
       info_shown + searching_for("../games/My $ Game (USA).nes") + patching + success,
       "../games/My $ Game (USA).nes"},
      {"the trailer's name given as the argument", 1, "TOOL.EXE", [] {},
       info_shown + searching_for("TOOL.EXE") + patching + success, "TOOL.EXE"},
      {"a file that is not there, named in the not-found text", 1, "C:\\GAMES\\TOOL.EXE", [] {},
       info_shown + searching_for("C:\\GAMES\\TOOL.EXE") + cannot_find("C:\\GAMES\\TOOL.EXE"),
       nullptr},
      {"a read-only file", 1, "RO.BIN",
       [] { fake::world().files["RO.BIN"] = {original, false}; },
       info_shown + searching_for("RO.BIN") + cannot_find("RO.BIN"), nullptr},
      {"two arguments", 2, "TOOL.EXE", [] {}, too_many, nullptr},
      {"many arguments", 7, "TOOL.EXE", [] {}, too_many, nullptr},
      {"the patch executable itself as the argument", 1, "PATCH.EXE", [] {},
       info_shown + searching_for("PATCH.EXE") + cannot_find("PATCH.EXE"), nullptr},
      {"the patch executable by a link as the argument", 1, "./patch.exe",
       [] { fake::world().links["./patch.exe"] = "PATCH.EXE"; },
       info_shown + searching_for("./patch.exe") + cannot_find("./patch.exe"), nullptr},
      {"the trailer's name is a link to the patch executable", 0, nullptr,
       [] {
         fake::world().files.erase("TOOL.EXE");
         fake::world().links["TOOL.EXE"] = "PATCH.EXE";
       },
       info_shown + searching + not_found, nullptr},
      {"the argument is a link to the target", 1, "tool-link",
       [] { fake::world().links["tool-link"] = "TOOL.EXE"; },
       info_shown + searching_for("tool-link") + patching + success, "TOOL.EXE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.lay_out();
    const Bytes own_before = own();
    const Result result = korvanel::patcher::run("PATCH.EXE", c.arguments, c.given);
    EXPECT_EQ(fake::world().console, banner + c.console);
    EXPECT_EQ(result.patched, c.patched != nullptr);
    EXPECT_SAME_BYTES(own(), own_before);
    for (auto& [name, file] : fake::world().files) {
      if (name == "PATCH.EXE") continue;
      const bool patched = c.patched != nullptr && name == c.patched;
      SCOPED_TRACE(name);
      EXPECT_SAME_BYTES(file.bytes, patched ? testing::apply(original, records) : original);
      if (!patched) {
        EXPECT_TRUE(fake::world().write_sizes[name].empty());
      }
    }
    // Nothing is opened for too many arguments, and only the patch
    // executable when the target is refused.
    if (c.arguments > 1) {
      EXPECT_TRUE(fake::world().log.empty());
    }
    if (c.patched == nullptr) {
      for (const std::string& line : fake::world().log) {
        EXPECT_TRUE(line == "open PATCH.EXE" || line == "close PATCH.EXE") << line;
      }
    }
    EXPECT_EQ(fake::open_handles(), 0);
  }
}


// What a run leaves: the console text and the target's bytes.
struct Outcome {
  std::string console;
  Bytes target;
  bool operator==(const Outcome&) const = default;
};

Outcome run_over(const Bytes& own, uint64_t zeros_in_front = 0) {
  fake::reset();
  fake::world().files["PATCH.EXE"] = {own, false, zeros_in_front};
  fake::world().files["TOOL.EXE"] = {original, true};
  korvanel::patcher::run("PATCH.EXE");
  EXPECT_EQ(fake::open_handles(), 0);
  return {fake::world().console, fake::world().files["TOOL.EXE"].bytes};
}

// Records that make a stream of exactly `size` bytes (at least 13).
std::vector<Record> records_of_stream_size(uint32_t size) {
  const uint32_t data = size - 8 - 5;
  if (data <= 0xFFFF) return {plain(0, Bytes(data, 'd'))};
  return {plain(0, Bytes(40000, 'e')), plain(10, Bytes(data - 5 - 40000, 'f'))};
}

// A stub that the locator reads as a PE file (tests/support/ips_builder.h),
// its certificate table's directory entry empty.
constexpr uint32_t pe_stub_size = 0x100;
constexpr size_t certificate_entry = testing::pe_like_certificate_entry;
Bytes pe_like_stub() { return testing::pe_like_stub(pe_stub_size); }

// What a signing tool does: zeros up to a multiple of 8, then a table of
// `table_size` bytes that are no zeros, described by the directory entry.
Bytes signed_copy(Bytes file, uint32_t table_size) {
  while (file.size() % 8 != 0) file.push_back(0);
  const uint32_t table = uint32_t(file.size());
  for (uint32_t i = 0; i < table_size; ++i) file.push_back(uint8_t(0x31 + i % 200));
  testing::store_u32_le(file, certificate_entry, table);
  testing::store_u32_le(file, certificate_entry + 4, table_size);
  return file;
}

// What removing the signature does (osslsigncode remove-signature, signtool
// remove): the table cut off and its entry zeroed; the padding stays.
Bytes signature_removed(Bytes file) {
  file.resize(file[certificate_entry] | file[certificate_entry + 1] << 8 |
              file[certificate_entry + 2] << 16 | size_t(file[certificate_entry + 3]) << 24);
  testing::store_u32_le(file, certificate_entry, 0);
  testing::store_u32_le(file, certificate_entry + 4, 0);
  return file;
}

// Every padding a signing tool puts in front of its table (the stub and the
// trailer take 0x100 + 104 bytes, so a stream of 0x100 + k bytes needs 8 - k
// zeros), trailers whose last bytes are zeros (ips_size 0x00000100,
// 0x00010000: the shorter paddings see zeros where a trailer could end), an
// ips_size whose low byte is 0xFF, and a table as long as one holding two
// signatures: each runs exactly as the file before it was signed.
TEST_F(Patcher, SignedFileRunsAsItDidBeforeItWasSigned) {
  std::vector<uint32_t> sizes;
  for (uint32_t k = 0; k < 8; ++k) sizes.push_back(0x100 + k);
  for (uint32_t k = 0; k < 8; ++k) sizes.push_back(0x10000 + k);
  sizes.push_back(0x1FF);
  for (const uint32_t size : sizes) {
    for (const uint32_t table_size : {16u, 9000u}) {
      SCOPED_TRACE(::testing::Message() << "stream of " << size << ", table of " << table_size);
      const std::vector<Record> recs = records_of_stream_size(size);
      const Bytes unsigned_file = testing::patch_executable(
          pe_like_stub(), testing::ips_stream(recs), "TOOL.EXE", "Fixes the intro");
      ASSERT_EQ(testing::ips_stream(recs).size(), size);
      const Outcome before = run_over(unsigned_file);
      ASSERT_EQ(before.console, banner + info_shown + searching + patching + success);
      ASSERT_EQ(before.target, testing::apply(original, recs));
      const Bytes signed_file = signed_copy(unsigned_file, table_size);
      EXPECT_EQ(run_over(signed_file), before);
      const Bytes removed = signature_removed(signed_file);
      EXPECT_EQ(run_over(removed), before) << "signature removed";
      EXPECT_EQ(run_over(signed_copy(removed, table_size)), before) << "signed again";
    }
  }
}

// Records between the stub and the stream, as a guarded patch executable
// carries them: the stream is found behind them, unsigned, signed, and with
// the signature removed for every padding it leaves.
TEST_F(Patcher, StreamBehindRecordsAtTheStubsEndRuns) {
  // A kind this Patcher does not know: stepped over.
  const Bytes record = testing::kvrd_record(7, 1, fake::bytes_of("a body"));
  for (uint32_t k = 0; k < 8; ++k) {
    SCOPED_TRACE(::testing::Message() << "stub of " << pe_stub_size + k);
    Bytes front = testing::pe_like_stub(pe_stub_size + k);
    front.insert(front.end(), record.begin(), record.end());
    const Bytes unsigned_file =
        testing::patch_executable(front, ips_, "TOOL.EXE", "Fixes the intro");
    const Outcome outcome = run_over(unsigned_file);
    ASSERT_EQ(outcome.console, banner + info_shown + searching + patching + success);
    ASSERT_EQ(outcome.target, testing::apply(original, records));
    const Bytes signed_file = signed_copy(unsigned_file, 24);
    EXPECT_EQ(run_over(signed_file), outcome) << "signed";
    EXPECT_EQ(run_over(signature_removed(signed_file)), outcome) << "signature removed";
  }
}

// A guarded patch: the run reads the target against its guard before it
// writes anything, signed, with the signature removed and unsigned alike.
TEST_F(Patcher, GuardedPatchKnowsTheFileItWasMadeFor) {
  const std::string already = "\r\nThis file is already patched.\r\n";
  const std::string wrong = "\r\nError: This is not the file this patch was made for.\r\n";
  const Bytes result = testing::apply(original, records);
  Bytes guarded = pe_like_stub();
  const Bytes guard = testing::guard_record(original, records);
  guarded.insert(guarded.end(), guard.begin(), guard.end());
  guarded = testing::patch_executable(guarded, ips_, "TOOL.EXE", "Fixes the intro");
  Bytes other = original;
  other[0] ^= 1;  // a byte no record writes
  struct Case {
    const char* what;
    Bytes target;
    std::string console;  // behind the Searching for line
    Bytes after;
    Failure failure;
  };
  const Case cases[] = {
      {"the original", original, patching + success, result, Failure::none},
      {"the result", result, already, result, Failure::already_patched},
      {"another version", other, wrong, other, Failure::wrong_file},
  };
  const Bytes signed_file = signed_copy(guarded, 24);
  const Bytes files[] = {guarded, signed_file, signature_removed(signed_file)};
  for (const Bytes& file : files) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      fake::reset();
      fake::world().files["PATCH.EXE"] = {file, false};
      fake::world().files["TOOL.EXE"] = {c.target, true};
      const Result result_of_run = korvanel::patcher::run("PATCH.EXE");
      EXPECT_EQ(fake::world().console, banner + info_shown + searching + c.console);
      EXPECT_SAME_BYTES(fake::world().files["TOOL.EXE"].bytes, c.after);
      EXPECT_EQ(result_of_run.failure, c.failure);
      EXPECT_EQ(result_of_run.patched, c.failure == Failure::none);
      EXPECT_EQ(fake::open_handles(), 0);
    }
  }
}

// A target past 4 GiB, a sparse file of the fake: the 16 MiB the records
// write in, zeros, and a tail, 5 GiB in all. The guard's lengths need their
// 64 bits, and the walk's 32-bit position wraps past 4 GiB onto the ranges'
// positions: a byte 4 GiB behind one a record writes is still summed as one
// no record writes.
TEST_F(Patcher, GuardedPatchKnowsTargetsPastFourGibibytes) {
  const std::string already = "\r\nThis file is already patched.\r\n";
  const std::string wrong = "\r\nError: This is not the file this patch was made for.\r\n";
  const size_t head_size = size_t(16) << 20;
  Bytes head(head_size);
  for (size_t i = 0; i < head_size; ++i) head[i] = uint8_t(i * 37 + i / 7);
  // The first record's bytes, the last position of the first 16 MiB.
  const std::vector<Record> far{plain(1, {'E', 'A'}), run(0x800000, 300, 'r'),
                                plain(0xFFFFFF, {'Z'})};
  const Bytes tail = fake::bytes_of("tail");
  const uint64_t length = uint64_t(5) << 30;
  const uint64_t zeros = length - head_size - tail.size();
  Bytes file = pe_like_stub();
  const Bytes guard = testing::guard_record(head, far, zeros, tail);
  file.insert(file.end(), guard.begin(), guard.end());
  file = testing::patch_executable(file, testing::ips_stream(far), "TOOL.EXE", "Fixes the intro");
  const Bytes result = testing::apply(head, far);
  ASSERT_EQ(result.size(), head_size);
  struct Case {
    const char* what;
    Bytes head;
    std::map<uint64_t, uint8_t> among_zeros;
    std::string console;  // behind the Searching for line
    Bytes after;          // the head afterwards
    Failure failure;
  };
  const Case cases[] = {
      {"the original", head, {}, patching + success, result, Failure::none},
      {"the result", result, {}, already, result, Failure::already_patched},
      {"the original with the byte 4 GiB behind the first record's changed to its byte", head,
       {{(uint64_t(1) << 32) + 1, 'E'}}, wrong, head, Failure::wrong_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::reset();
    fake::world().files["PATCH.EXE"] = {file, false};
    fake::world().files["TOOL.EXE"] = {c.head, true, zeros, head_size, c.among_zeros};
    fake::world().files["TOOL.EXE"].bytes.insert(fake::world().files["TOOL.EXE"].bytes.end(),
                                                 tail.begin(), tail.end());
    const Result outcome = korvanel::patcher::run("PATCH.EXE");
    EXPECT_EQ(fake::world().console, banner + info_shown + searching + c.console);
    EXPECT_EQ(outcome.failure, c.failure);
    const fake::File& target = fake::world().files["TOOL.EXE"];
    EXPECT_SAME_BYTES(Bytes(target.bytes.begin(), target.bytes.begin() + long(head_size)), c.after);
    EXPECT_SAME_BYTES(Bytes(target.bytes.begin() + long(head_size), target.bytes.end()), tail);
    EXPECT_EQ(target.zeros, zeros);
    EXPECT_EQ(fake::open_handles(), 0);
  }
}

// A guard whose frame the locator cannot step over leaves the file to be read
// from its last 104 bytes; the record's magic at the stub's end still tells
// that a record was there, and the patch is refused, not applied unguarded.
TEST_F(Patcher, GuardWithADamagedLengthIsAnInvalidPatch) {
  Bytes guarded = pe_like_stub();
  Bytes guard = testing::guard_record(original, records);
  guard[8] ^= 0x40;  // its length
  guarded.insert(guarded.end(), guard.begin(), guard.end());
  const Outcome outcome =
      run_over(testing::patch_executable(guarded, ips_, "TOOL.EXE", "Fixes the intro"));
  EXPECT_EQ(outcome.console, banner + info_shown + searching + invalid);
  EXPECT_SAME_BYTES(outcome.target, original);
}

// A file of an IPS stream and a trailer alone, no stub (as the page's
// Patcher can be given one): its stream begins at the file's first byte.
TEST_F(Patcher, StreamAtTheFilesFirstByteRuns) {
  for (const uint32_t size : {13u, 200u}) {
    SCOPED_TRACE(size);
    const std::vector<Record> recs = records_of_stream_size(size);
    const Outcome outcome = run_over(
        testing::patch_executable({}, testing::ips_stream(recs), "TOOL.EXE", "Fixes the intro"));
    EXPECT_EQ(outcome.console, banner + info_shown + searching + patching + success);
    EXPECT_SAME_BYTES(outcome.target, testing::apply(original, recs));
  }
}

// An entry that does not describe a table ending at the file's end and
// beginning behind the stub, with room for a stream and a trailer, is
// damaged: the file is read from its last 104 bytes, as an unsigned one.
TEST_F(Patcher, DamagedCertificateEntryIsReadAsAnUnsignedFile) {
  const Bytes unsigned_file = testing::patch_executable(
      pe_like_stub(), testing::ips_stream(records_of_stream_size(400)), "TOOL.EXE",
      "Fixes the intro");
  const uint32_t size = uint32_t(unsigned_file.size());
  const uint32_t stream = pe_stub_size;
  struct Case {
    const char* what;
    uint32_t table;
    uint32_t table_size;
  };
  const Case cases[] = {
      {"a table of size 0 at the end", size, 0},
      {"a table reaching past the end", size - 50, 100},
      {"a table ending before the end", size - 100, 50},
      {"a table past the end whose size wraps around to it", size + 100, 0xFFFFFF9Cu},
      {"a table starting inside the stream", stream + 3, size - stream - 3},
      {"a table starting where the stream does", stream, size - stream},
      // Room for a stream and a trailer in front of it, yet no trailer fits.
      {"a table starting 200 bytes into the stream", stream + 200, size - stream - 200},
      {"a table starting inside the stub", 10, size - 10},
      {"a table starting at the file's start", 0, size},
  };
  const Outcome expected = run_over(unsigned_file);
  ASSERT_EQ(expected.console, banner + info_shown + searching + patching + success);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = unsigned_file;
    testing::store_u32_le(damaged, certificate_entry, c.table);
    testing::store_u32_le(damaged, certificate_entry + 4, c.table_size);
    EXPECT_EQ(run_over(damaged), expected);
  }
}

// The PE headers of a file long enough to hold them are read before the
// trailer (seeks 2 and 3, reads 1 and 2, behind the seek to the file's end);
// when one of those seeks or reads fails, the run ends as an invalid patch,
// as when the trailer's read fails, signed or not.
TEST_F(Patcher, HeadersThatCannotBeReadEndTheRunAsAnInvalidPatch) {
  const Bytes unsigned_file = testing::patch_executable(pe_like_stub(), ips_, "TOOL.EXE",
                                                        "Fixes the intro");
  for (const Bytes& file : {unsigned_file, signed_copy(unsigned_file, 40)}) {
    for (const auto& [call, nth] : {std::pair{fake::Call::seek, 2}, std::pair{fake::Call::seek, 3},
                                    std::pair{fake::Call::read, 1}, std::pair{fake::Call::read, 2}}) {
      SCOPED_TRACE(::testing::Message() << file.size() << " bytes, call " << int(call) << " #" << nth);
      fake::reset();
      fake::world().files["PATCH.EXE"] = {file, false};
      fake::world().files["TOOL.EXE"] = {original, true};
      fake::inject(call, nth);
      korvanel::patcher::run("PATCH.EXE");
      EXPECT_EQ(fake::world().console, banner + invalid);
      EXPECT_EQ(fake::world().files["TOOL.EXE"].bytes, original);
      EXPECT_EQ(fake::open_handles(), 0);
    }
  }
}

// Sizes that wrap: a stream that would not lie wholly between the file's
// start and its trailer is refused before the target is opened.
TEST_F(Patcher, StreamOutsideTheFileNeverTouchesTheTarget) {
  const std::string refused = banner + info_shown + invalid;
  // No stream at all: an ips_size of 0xFFFFFFFF would put its start one byte
  // into the trailer, where the name field holds a whole stream ("PATCH", a
  // record writing "HI" at 0, "EOF") and names a file of its first 6 letters.
  {
    Bytes name = fake::bytes_of("APATCH");
    for (const char b : {'\0', '\0', '\0', '\0', '\2', 'H', 'I', 'E', 'O', 'F'}) {
      name.push_back(uint8_t(b));
    }
    Bytes file = stub;
    const Bytes t = testing::trailer(name, testing::info_field("Fixes the intro"), 0, 0xFFFFFFFF);
    file.insert(file.end(), t.begin(), t.end());
    fake::reset();
    fake::world().files["PATCH.EXE"] = {file, false};
    fake::world().files["APATCH"] = {original, true};
    korvanel::patcher::run("PATCH.EXE");
    EXPECT_EQ(fake::world().console, refused);
    EXPECT_EQ(fake::world().files["APATCH"].bytes, original);
    EXPECT_TRUE(fake::world().write_sizes["APATCH"].empty());
  }
  struct Case {
    const char* what;
    uint32_t ips_size;
    uint64_t zeros_in_front;  // of the own file, before its stub
  };
  const uint32_t file_size = uint32_t(own().size());
  const Case cases[] = {
      {"the smallest ips_size that wraps to the trailer's end", 0xFFFFFF98, 0},
      {"a stream one byte longer than the file holds", file_size - 104 + 1, 0},
      // A seek back from the file's end reaches 2 GiB, no further.
      {"a stream starting more than 2 GiB before the file's end", 0x80000000 - 104 + 1,
       0x80000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = own();
    testing::store_u32_le(file, file.size() - 8, ~c.ips_size);
    testing::store_u32_le(file, file.size() - 4, c.ips_size);
    const Outcome outcome = run_over(file, c.zeros_in_front);
    EXPECT_EQ(outcome.console, refused);
    EXPECT_EQ(outcome.target, original);
    EXPECT_TRUE(fake::world().write_sizes["TOOL.EXE"].empty());
    EXPECT_EQ(fake::world().log, (std::vector<std::string>{"open PATCH.EXE", "close PATCH.EXE"}));
  }
}

// A sound file whose stream starts past 2 GiB (a sparse file) patches: every
// seek in the own file is a distance back from its end.
TEST_F(Patcher, StreamPastTwoGibibytesPatches) {
  const Bytes file = own();  // run_over starts a new world
  for (const uint64_t front : {uint64_t(0x80000000), uint64_t(0xF0000000)}) {
    SCOPED_TRACE(front);
    const Outcome outcome = run_over(file, front);
    EXPECT_EQ(outcome.console, banner + info_shown + searching + patching + success);
    EXPECT_EQ(outcome.target, testing::apply(original, records));
  }
}

}  // namespace
}  // namespace korvanel::patcher
