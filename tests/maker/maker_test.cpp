#include "maker/maker.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "maker/reply_reader.h"
#include "tests/fake/fake_platform.h"
#include "tests/support/ips_builder.h"
#include "tests/support/same_bytes.h"
#include "tests/support/target_spellings.h"

namespace korvanel::maker {

// The stub these tests' maker carries: its last 20 bytes, beginning "STUB".
const uint32_t stub_length = 20;
const uint8_t stub_magic[stub_magic_size] = {'S', 'T', 'U', 'B'};

namespace {

using testing::Bytes;
using testing::plain;
using testing::run;

const std::string banner = "Tessalon\n\n";
const std::string prompts = "File to patch>IPS Info>EXE Filename>";
const std::string usage =
    "Usage: korvanel <ipsfile.ips>\n       korvanel <ipsfile.ips> <originalfile>\n\n";
const Bytes stub = fake::bytes_of("STUB and the Patcher");
const Bytes ips = testing::ips_stream({plain(4, {1, 2, 3}), run(9, 5, 0xCC)});

class Maker : public ::testing::Test {
 public:
  void SetUp() override {
    fake::reset();
    Bytes own = fake::bytes_of("the maker's program image ");
    own.insert(own.end(), stub.begin(), stub.end());
    fake::world().files["korvanel"] = {own, false};
    fake::world().files["fix.ips"] = {ips, false};
    fake::world().input = "TOOL.EXE\nFixes the intro\nNEW.EXE\n";
  }

  int make(std::vector<const char*> arguments = {"korvanel", "fix.ips"}) {
    return korvanel::maker::run(int(arguments.size()), arguments.data());
  }

  bool exists(const std::string& name) { return fake::world().files.count(name) != 0; }
  Bytes& file(const std::string& name) { return fake::world().files[name].bytes; }
};

TEST_F(Maker, WritesStubStreamAndTrailer) {
  EXPECT_EQ(make(), 0);
  EXPECT_EQ(fake::world().console, banner + prompts + "\nEXE Patch \"NEW.EXE\" created.");
  EXPECT_EQ(file("NEW.EXE"), testing::patch_executable(stub, ips, "TOOL.EXE", "Fixes the intro"));
  // The output is put in place only once both inputs are closed.
  EXPECT_EQ(fake::world().log, (std::vector<std::string>{"open korvanel", "open fix.ips", "open NEW.EXE",
                                                         "close korvanel", "close fix.ips", "close NEW.EXE"}));
  EXPECT_EQ(fake::open_handles(), 0);
}

// A maker whose image is a PE file finds its stub right behind the image
// (where the joining tool's number at 0x38 says the image ends) when a
// signing tool's padding and table stand behind it, and when the signature
// was removed and the padding left, or the file signed again after that:
// each writes what the unsigned maker writes. Images of 0x100 to 0x107 bytes
// give each of the eight paddings.
TEST_F(Maker, FindsItsStubSignedAndWithTheSignatureRemoved) {
  const auto entry = testing::pe_like_certificate_entry;
  const auto signed_copy = [&](Bytes file) {
    while (file.size() % 8 != 0) file.push_back(0);
    testing::store_u32_le(file, entry, uint32_t(file.size()));
    testing::store_u32_le(file, entry + 4, 32);
    file.insert(file.end(), 32, 0x77);
    return file;
  };
  const auto signature_removed = [&](Bytes file) {
    file.resize(file.size() - 32);
    testing::store_u32_le(file, entry, 0);
    testing::store_u32_le(file, entry + 4, 0);
    return file;
  };
  const Bytes expected = testing::patch_executable(stub, ips, "TOOL.EXE", "Fixes the intro");
  for (uint32_t k = 0; k < 8; ++k) {
    Bytes maker = testing::pe_like_stub(0x100 + k);
    maker.insert(maker.end(), stub.begin(), stub.end());
    const Bytes removed = signature_removed(signed_copy(maker));
    ASSERT_EQ(removed.size() % 8, 0u);
    for (const Bytes& own : {signed_copy(maker), removed, signed_copy(removed)}) {
      SCOPED_TRACE(::testing::Message() << "image of " << 0x100 + k << ", " << own.size() << " bytes");
      SetUp();
      fake::world().files["korvanel"] = {own, false};
      ASSERT_EQ(make(), 0) << fake::world().console;
      EXPECT_SAME_BYTES(file("NEW.EXE"), expected);
    }
  }
}

TEST_F(Maker, SmallestPatchIsStubPlus112Bytes) {
  file("fix.ips") = fake::bytes_of("PATCHEOF");
  ASSERT_EQ(make(), 0);
  EXPECT_EQ(file("NEW.EXE").size(), stub_length + 112);
}

TEST_F(Maker, CopiesLargeFilesInPiecesOfAtMost1024Bytes) {
  Bytes big(5000, 'x');
  big[0] = 'P', big[1] = 'A', big[2] = 'T', big[3] = 'C', big[4] = 'H';
  big[4997] = 'E', big[4998] = 'O', big[4999] = 'F';
  file("fix.ips") = big;
  ASSERT_EQ(make(), 0);
  for (uint32_t size : fake::world().write_sizes["NEW.EXE"]) EXPECT_LE(size, 1024u);
  const Bytes& out = file("NEW.EXE");
  ASSERT_EQ(out.size(), stub_length + 5000 + 104);
  EXPECT_SAME_BYTES(Bytes(out.begin() + stub_length, out.end() - 104), big);
  EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{0x88, 0x13, 0, 0}));
}

// The IPS file is tested before the questions and copied after them. One
// that changes in between, its size kept, is tested again on the bytes the
// copy moves: its first and last bytes, also where the end marker lies
// across two pieces of the copy (1024 bytes each), and its length.
TEST_F(Maker, IpsFileChangedAfterItsTestIsNotWritten) {
  struct Case {
    const char* what;
    uint32_t size;   // of the IPS file, "PATCH", 'x's, "EOF"
    int64_t offset;  // the byte changed (from the end when negative), or none
    int64_t growth;  // bytes added to the file's end (removed when negative)
    bool written;
  };
  const Case cases[] = {
      {"unchanged", 5000, 0, 0, true},
      {"unchanged, the end marker across two pieces", 1025, 0, 0, true},
      {"header overwritten", 5000, 0, 0, false},
      {"header's last byte overwritten", 5000, 4, 0, false},
      {"end marker overwritten", 5000, -1, 0, false},
      {"end marker across two pieces overwritten", 1025, -3, 0, false},
      {"end marker across two pieces overwritten at its end", 1025, -1, 0, false},
      {"a byte behind the end marker", 5000, 0, 1, false},
      {"cut short", 5000, 0, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Bytes big(c.size, 'x');
    for (uint32_t i = 0; i < 5; ++i) big[i] = uint8_t("PATCH"[i]);
    for (uint32_t i = 0; i < 3; ++i) big[c.size - 3 + i] = uint8_t("EOF"[i]);
    file("fix.ips") = big;
    const bool changes = !c.written;
    fake::world().while_reading_input = [&] {
      Bytes& ips_now = file("fix.ips");
      if (!changes) return;
      if (c.growth > 0) ips_now.push_back('!');
      else if (c.growth < 0) ips_now.pop_back();
      else ips_now[size_t(c.offset >= 0 ? c.offset : int64_t(c.size) + c.offset)] ^= 0x20;
    };
    fake::world().files["NEW.EXE"] = {fake::bytes_of("an older file"), true};
    const int status = make();
    if (c.written) {
      EXPECT_EQ(status, 0);
      EXPECT_SAME_BYTES(file("NEW.EXE"), testing::patch_executable(stub, big, "TOOL.EXE", "Fixes the intro"));
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(fake::world().console, banner + prompts + "Can't write \"NEW.EXE\".\n\n");
      EXPECT_EQ(file("NEW.EXE"), fake::bytes_of("an older file"));
    }
    EXPECT_EQ(fake::open_handles(), 0);
  }
}

TEST_F(Maker, EveryFailureHasItsTextAndStatusAndWritesNothing) {
  struct Case {
    const char* what;
    std::vector<const char*> arguments;
    std::function<void(Maker&)> setup;
    std::string console;
    std::vector<std::string> log;
  };
  // The inputs close in the reverse order of their opening; once the output
  // is open, in the order of a successful run.
  const std::vector<std::string> own_closed{"open korvanel", "close korvanel"};
  const std::vector<std::string> inputs_closed{"open korvanel", "open fix.ips", "close fix.ips",
                                               "close korvanel"};
  const std::vector<std::string> all_closed{"open korvanel",  "open fix.ips",  "open NEW.EXE",
                                            "close korvanel", "close fix.ips", "close NEW.EXE"};
  auto none = [](Maker&) {};
  const std::string invalid = banner + "Invalid IPS patch file.\n\n";
  const std::string load_error = banner + "Error loading program.\n\n";
  const std::string cant_open = banner + prompts + "Can't open \"NEW.EXE\".\n\n";
  const std::string cant_write = banner + prompts + "Can't write \"NEW.EXE\".\n\n";
  auto ips_file = [](const char* text) {
    return [text](Maker& m) { m.file("fix.ips") = fake::bytes_of(text); };
  };
  const Case cases[] = {
      {"no argument", {"korvanel"}, none, banner + usage, {}},
      {"three arguments", {"korvanel", "fix.ips", "x", "y"}, none, banner + usage, {}},
      {"own file missing", {"elsewhere", "fix.ips"}, none, load_error, {}},
      {"own file shorter than the stub", {"korvanel", "fix.ips"},
       [](Maker& m) { m.file("korvanel").resize(stub_length - 1); }, load_error, own_closed},
      {"own file's tail is no stub", {"korvanel", "fix.ips"},
       [](Maker& m) { m.file("korvanel").back() ^= 1, m.file("korvanel")[26] = 'X'; }, load_error, own_closed},
      {"own file's tail differs from the stub's magic in its last byte only", {"korvanel", "fix.ips"},
       [](Maker& m) { m.file("korvanel")[26 + stub_magic_size - 1] = 'X'; }, load_error, own_closed},
      {"IPS file missing", {"korvanel", "gone.ips"}, none, banner + "Can't find \"gone.ips\".\n\n", own_closed},
      {"header in small letters", {"korvanel", "fix.ips"}, ips_file("patchEOF"), invalid, inputs_closed},
      {"bytes behind the end marker", {"korvanel", "fix.ips"}, ips_file("PATCHEOF\1\2\3"), invalid,
       inputs_closed},
      {"too short for both tests", {"korvanel", "fix.ips"}, ips_file("PATCHEO"), invalid, inputs_closed},
      {"empty IPS file", {"korvanel", "fix.ips"}, ips_file(""), invalid, inputs_closed},
      {"13-character target name", {"korvanel", "fix.ips"},
       [](Maker&) { fake::world().input = "THIRTEEN.EXE1\nx\nNEW.EXE\n"; },
       banner + "File to patch>Error: Filename is invalid.\n\n", inputs_closed},
      {"empty output name", {"korvanel", "fix.ips"},
       [](Maker&) { fake::world().input = "TOOL.EXE\nx\n\n"; }, banner + prompts + "Can't open \"\".\n\n",
       inputs_closed},
      {"input ends after the target name", {"korvanel", "fix.ips"},
       [](Maker&) { fake::world().input = "TOOL.EXE\n"; }, banner + prompts + "Can't open \"\".\n\n",
       inputs_closed},
      {"input ends after the target name, then more is typed", {"korvanel", "fix.ips"},
       [](Maker&) {
         fake::world().input = "TOOL.EXE\n";
         fake::world().input_after_end = "x\nNEW.EXE\n";
       },
       banner + prompts + "Can't open \"\".\n\n", inputs_closed},
      // Writable, so that only the maker's own same-file check refuses them.
      {"output is the IPS file", {"korvanel", "fix.ips"},
       [](Maker&) {
         fake::world().files["fix.ips"].writable = true;
         fake::world().input = "T\nx\nfix.ips\n";
       },
       banner + prompts + "Can't open \"fix.ips\".\n\n", inputs_closed},
      {"output is the maker itself", {"korvanel", "fix.ips"},
       [](Maker&) {
         fake::world().files["korvanel"].writable = true;
         fake::world().input = "T\nx\nkorvanel\n";
       },
       banner + prompts + "Can't open \"korvanel\".\n\n", inputs_closed},
      {"output is the target", {"korvanel", "fix.ips"},
       [](Maker& m) {
         m.file("TOOL.EXE") = fake::bytes_of("the file the patch is for");
         fake::world().input = "TOOL.EXE\nx\nTOOL.EXE\n";
       },
       banner + prompts + "Can't open \"TOOL.EXE\".\n\n", inputs_closed},
      // No file of the target's name here yet: the name alone is refused.
      {"output spells the target's DOS name", {"korvanel", "fix.ips"},
       [](Maker&) { fake::world().input = "SUB\\TOOL.EXE\nx\nsub/tool.exe\n"; },
       banner + prompts + "Can't open \"sub/tool.exe\".\n\n", inputs_closed},
      {"output name holds a NUL", {"korvanel", "fix.ips"},
       [](Maker&) { fake::world().input = std::string("T\nx\nNEW\0X.EXE\n", 14); },
       banner + prompts + "Can't open \"NEW\".\n\n", inputs_closed},
      {"output cannot be created", {"korvanel", "fix.ips"},
       [](Maker&) { fake::inject(fake::Call::create_output, 1); }, cant_open, inputs_closed},
      {"a write of the stub fails", {"korvanel", "fix.ips"},
       [](Maker&) { fake::inject(fake::Call::write, 1); }, cant_write, all_closed},
      {"a write of the stream falls short", {"korvanel", "fix.ips"},
       [](Maker&) { fake::inject(fake::Call::write, 2, fake::Fault::short_count); }, cant_write, all_closed},
      {"the trailer's write fails", {"korvanel", "fix.ips"},
       [](Maker&) { fake::inject(fake::Call::write, 3); }, cant_write, all_closed},
      {"a read of the stub fails", {"korvanel", "fix.ips"},
       [](Maker&) { fake::inject(fake::Call::read, 4); }, cant_write, all_closed},
      {"a read of the stream fails", {"korvanel", "fix.ips"},
       [](Maker&) { fake::inject(fake::Call::read, 6); }, cant_write, all_closed},
      {"the output cannot be put in place", {"korvanel", "fix.ips"},
       [](Maker&) { fake::inject(fake::Call::finish_output, 1); }, cant_write, all_closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    fake::world().files["NEW.EXE"] = {fake::bytes_of("an older file"), true};
    c.setup(*this);
    const auto before = fake::world().files;
    EXPECT_EQ(make(c.arguments), 1);
    EXPECT_EQ(fake::world().console, c.console);
    EXPECT_EQ(fake::world().log, c.log);
    EXPECT_EQ(fake::open_handles(), 0);
    for (const auto& [name, contents] : before) {
      EXPECT_SAME_BYTES(file(name), contents.bytes) << name;
    }
    EXPECT_EQ(fake::world().files.size(), before.size());
  }
}

// Every spelling that DOS or Windows reads as the target's name is refused,
// with the target here and without it (the fake's own same-file question
// knows one spelling only, so only the maker's name rule can refuse them),
// and in a directory that is the current one by another path; names that
// merely look like it, and the target's name in another directory, are
// written.
TEST_F(Maker, OutputThatReadsAsTheTargetIsRefused) {
  struct Case {
    const char* target;
    const char* output;
    bool refused;
  };
  // The spellings every maker refuses, and more that only this one's tests
  // can spell.
  std::vector<Case> cases;
  for (const auto& [target, output] : korvanel::testing::target_spellings()) {
    cases.push_back({target, output, true});
  }
  const Case more[] = {
      {"TOOL.EXE", "SUB\\..\\tool.exe", true},
      {"SUB\\TOOL.EXE", "sub/tool.exe", true},
      {"tool.exe ", "TOOL.EXE", true},
      // Replies in UTF-8: é is É to both systems, â is A to DOS.
      {"\xC3\xA9T\xC3\xA9.EXE", "\xC3\x89T\xC3\x89.EXE", true},
      {"T\xC3\xA2OL.EXE", "TAOL.EXE", true},
      {"TAOL.EXE", "t\xC3\xA2ol.exe", true},
      {"TOOL.EXE", "TOOL.EX", false},
      {"TOOL.EXE", "TOOLTOO.EXE", false},
      {"TOOL.EXE", "SUB\\TOOL.EXE", false},
      {"T\xC3\xA2OL.EXE", "T\xC3\xA9OL.EXE", false},
      // The current directory in spellings of its own (see below): the
      // name alone is compared. Another directory's file of that name is
      // no target's.
      {"TOOL.EXE", "/work/here/tool.exe", true},
      {"TOOL.EXE", "../here/TOOL.EXE.", true},
      {"TOOLTOOL.EXE", "/work/here/TOOLTOOLX.EXE", true},
      {"TOOL.EXE", "/work/there/TOOL.EXE", false},
      {"TOOL.EXE", "/work/here/TOOL.EX", false},
  };
  cases.insert(cases.end(), std::begin(more), std::end(more));
  for (const Case& c : cases) {
    for (const bool present : {false, true}) {
      SCOPED_TRACE(std::string(c.output) + " for " + c.target + (present ? ", present" : ""));
      SetUp();
      fake::world().current_directory_spellings = {"/work/here", "../here"};
      if (present) fake::world().files[c.target] = {fake::bytes_of("the file the patch is for"), true};
      fake::world().input = std::string(c.target) + "\nx\n" + c.output + "\n";
      const auto before = fake::world().files;
      const int status = make();
      if (c.refused) {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(fake::world().console, banner + prompts + "Can't open \"" + c.output + "\".\n\n");
        EXPECT_EQ(fake::world().files.size(), before.size());
        for (const auto& [name, contents] : before) EXPECT_EQ(file(name), contents.bytes) << name;
      } else {
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(exists(c.output));
      }
    }
  }
}

// A reply keeps 79 characters: an output name of 79 is written under it, a
// longer one is refused rather than written under its first 79, another
// file's name. The text quotes the characters kept.
TEST_F(Maker, OutputNameLongerThanTheCharactersKeptIsRefused) {
  for (const size_t length : {size_t(78), size_t(79), size_t(80), size_t(200)}) {
    SCOPED_TRACE(length);
    SetUp();
    std::string name(length, 'N');
    for (size_t i = 9; i < length; i += 10) name[i] = '0' + char(i / 10 % 10);
    const std::string kept = name.substr(0, 79);
    fake::world().input = "TOOL.EXE\nx\n" + name + "\n";
    if (length <= 79) {
      EXPECT_EQ(make(), 0);
      EXPECT_TRUE(exists(name));
    } else {
      EXPECT_EQ(make(), 1);
      EXPECT_EQ(fake::world().console, banner + prompts + "Can't open \"" + kept + "\".\n\n");
      EXPECT_FALSE(exists(kept));
    }
  }
}

// The target's name goes into the trailer in code page 437, whatever the
// replies' UTF-8 took for it; the limit counts its characters there.
TEST_F(Maker, TargetNameIsStoredInCodePage437) {
  struct Case {
    std::string reply;
    bool refused;
    std::string field_name;  // the name in the field, when written
  };
  const Case cases[] = {
      {"\xC3\x9C.BIN", false, "\x9A.BIN"},                           // Ü.BIN
      {"\xC3\xA9t\xC3\xA9.\xCE\xA3", false, "\x82t\x82.\xE4"},      // été.Σ
      // 12 characters, 20 bytes of UTF-8.
      {"\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C.\xC3\x84\xC3\x84"
       "\xC3\x84",
       false, "\x9A\x9A\x9A\x9A\x9A\x9A\x9A\x9A.\x8E\x8E\x8E"},
      // 13 characters.
      {"\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C.\xC3\x84\xC3"
       "\x84\xC3\x84",
       true, ""},
      {"\xE2\x82\xAC.BIN", true, ""},  // €, which the code page lacks
      {"\x9A.BIN", true, ""},          // no UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    SetUp();
    fake::world().input = c.reply + "\ninfo\nNEW.EXE\n";
    if (c.refused) {
      EXPECT_EQ(make(), 1);
      EXPECT_EQ(fake::world().console, banner + "File to patch>Error: Filename is invalid.\n\n");
      EXPECT_FALSE(exists("NEW.EXE"));
    } else {
      ASSERT_EQ(make(), 0);
      const Bytes& out = file("NEW.EXE");
      EXPECT_EQ(Bytes(out.end() - 104, out.end() - 88), testing::name_field(c.field_name));
    }
  }
  // An output that reads as such a name is refused, its small letters too.
  SetUp();
  fake::world().input = "\xC3\x9C.BIN\ninfo\n\xC3\xBC.bin\n";
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(fake::world().console, banner + prompts + "Can't open \"\xC3\xBC.bin\".\n\n");
}

TEST_F(Maker, EachRunReadsOnlyItsOwnReplies) {
  // What a failed first run leaves of standard input: lines it read ahead
  // but never used, or the input's end.
  const char* const first_inputs[] = {"T\nx\nfix.ips\nLEFT.EXE\nover\nOTHER.EXE\n", "T\n"};
  for (const char* first : first_inputs) {
    SCOPED_TRACE(first);
    SetUp();
    fake::world().input = first;
    ASSERT_EQ(make(), 1);
    SetUp();
    EXPECT_EQ(make(), 0);
    EXPECT_EQ(file("NEW.EXE"), testing::patch_executable(stub, ips, "TOOL.EXE", "Fixes the intro"));
  }
}

TEST_F(Maker, RepliesAreReadAsTextModeLines) {
  struct Case {
    const char* input;
    std::vector<std::string> replies;  // "<kept>" marks a buffer left as it was
    const char* after_end = "";        // typed after the input's end
  };
  const std::string long_line(100, 'L');
  const Case cases[] = {
      {"abc\n", {"abc", "<kept>"}},
      {"abc\r\ndef\r\n", {"abc", "def", "<kept>"}},
      {"a\rb\n", {"ab"}},
      {"\n\n", {"", "", "<kept>"}},
      {"tail", {"tail", "<kept>", "<kept>"}},
      {"", {"<kept>"}},
      {"\r", {"<kept>"}},
      // Once ended, the input stays ended.
      {"abc\n", {"abc", "<kept>", "<kept>"}, "typed after the end\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    SetUp();
    fake::world().input = c.input;
    fake::world().input_after_end = c.after_end;
    ReplyReader reader;
    for (const std::string& expected : c.replies) {
      uint8_t buffer[reply_buffer_size];
      for (uint8_t& b : buffer) b = '#';
      const uint32_t length = reader.read_reply(buffer);
      if (expected == "<kept>") {
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(buffer[0], '#');
      } else {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), expected);
        EXPECT_EQ(buffer[length], 0);
      }
    }
  }
  SetUp();
  fake::world().input = long_line + "\nnext\n";
  ReplyReader reader;
  uint8_t buffer[reply_buffer_size];
  for (uint8_t& b : buffer) b = '#';
  EXPECT_EQ(reader.read_reply(buffer), 79u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 79), long_line.substr(0, 79));
  EXPECT_EQ(buffer[79], 0);
  EXPECT_EQ(reader.read_reply(buffer), 4u);
}

TEST_F(Maker, TrailerFieldsFollowTheReplies) {
  struct Case {
    std::string input;
    Bytes name;
    Bytes info;
  };
  const std::string l76(76, 'a'), l77(77, 'b'), l90(90, 'c');
  Bytes spaces_only(80, ' ');
  spaces_only[77] = '\r', spaces_only[78] = '\n', spaces_only[79] = '$';
  const Case cases[] = {
      {"\ninfo\nNEW.EXE\n", testing::name_field(""), testing::info_field("info")},
      {"TWELVE.CHARS\n\nNEW.EXE\n", testing::name_field("TWELVE.CHARS"), testing::info_field("")},
      {"C:\\A B.$$\n" + l76 + "\nNEW.EXE\n", testing::name_field("C:\\A B.$$"), testing::info_field(l76)},
      {"T\n" + l77 + "\nNEW.EXE\n", testing::name_field("T"), testing::info_field(l77)},
      {"T\n" + l90 + "\nNEW.EXE\n", testing::name_field("T"), testing::info_field(l90)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    SetUp();
    fake::world().input = c.input;
    ASSERT_EQ(make(), 0);
    const Bytes& out = file("NEW.EXE");
    EXPECT_EQ(Bytes(out.end() - 104, out.end() - 88), c.name);
    EXPECT_EQ(Bytes(out.end() - 88, out.end() - 8), c.info);
  }
  // An info line the input never delivered leaves the field all spaces, with
  // no NUL; the output name is then empty too.
  SetUp();
  fake::world().input = "T\n";
  EXPECT_EQ(make(), 1);
  SetUp();
  fake::world().input = "T\n";
  ReplyReader reader;
  uint8_t name[reply_buffer_size] = {};
  EXPECT_EQ(reader.read_reply(name), 1u);
  uint8_t info[reply_buffer_size];
  for (uint8_t& b : info) b = ' ';
  reader.read_reply(info);
  info[77] = '\r', info[78] = '\n', info[79] = '$';
  EXPECT_EQ(Bytes(info, info + 80), spaces_only);
}

}  // namespace
}  // namespace korvanel::maker
