// The real POSIX layers (files, DOS names, the buffered file layer, the
// maker's output) with the maker and the Patcher run in-process over the
// failing system-call seam (failing_system_calls.h): each call that moves,
// writes out or names a file is made, in turn at every position where a run
// makes it, to fail, to fall short, or to be interrupted once.
//
// A short transfer must be completed and an interruption tried again, so
// the run ends as it does without the fault. A failure must end with the
// text of the step it hit and the run's status, and never with the success
// text; the maker leaves the directory as it was (no temporary file, no
// output, an older output untouched); the Patcher leaves the target as it
// was when the failure came before its first record was written.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "harness.h"
#include "maker/maker.h"
#include "patcher/patcher.h"
#include "tests/platform/posix/failing_system_calls.h"
#include "tests/support/same_bytes.h"

namespace e2e {
namespace {

using korvanel::failing::Call;
using korvanel::failing::Effect;
using korvanel::failing::Fault;
namespace failing = korvanel::failing;

// Runs `body` with `directory` as the current directory.
void in_directory(const std::string& directory, const std::function<void()>& body) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(directory.c_str()), 0);
  body();
  ASSERT_EQ(chdir(previous), 0);
}

// The maker, run in `directory` on fix.ips with `replies`, with `faults`.
int run_maker(const std::string& directory, const std::string& replies,
              const std::vector<Fault>& faults) {
  failing::reset(replies);
  for (const Fault& fault : faults) failing::arm(fault);
  int status = -1;
  in_directory(directory, [&] {
    const char* const arguments[] = {maker_path().c_str(), "fix.ips"};
    status = korvanel::maker::run(2, arguments);
  });
  return status;
}

// The Patcher, run in `directory` as ./NEW.EXE, with `faults`.
void run_patcher(const std::string& directory, const std::vector<Fault>& faults) {
  failing::reset();
  for (const Fault& fault : faults) failing::arm(fault);
  in_directory(directory, [] { korvanel::patcher::run("./NEW.EXE"); });
}

// --- What a row expects ------------------------------------------------------------

// How a run with the fault ends, told by what it had printed when the call
// was made (the run without the fault printed `printed` up to there).
using Ending = std::function<std::string(const std::string& printed)>;

// The run goes on as without the fault.
const Ending as_without_fault = nullptr;

Ending ending(const std::string& text) {
  return [text](const std::string&) { return text; };
}

// One text while the maker's inputs are tested, another once it writes.
Ending by_maker_step(const std::string& before_questions, const std::string& writing) {
  return [=](const std::string& printed) {
    return printed.ends_with("EXE Filename>") ? writing : before_questions;
  };
}

struct Row {
  const char* label;
  Call call;
  std::string file;  // a part of the path of the file the call concerns
  std::vector<Effect> effects;
  Ending failed;       // how a failed call ends the run
  Ending interrupted;  // how an interrupted one does (as_without_fault: tried again)
  // The maker's failure comes after its output was moved into place.
  bool output_in_place = false;
};

struct Case {
  Row row;
  Effect effect;
  // Faults of every run of the case, the one without its own fault included.
  std::vector<Fault> setting;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.row.label; }

const char* effect_name(Effect effect) {
  switch (effect) {
    case Effect::fail: return "fails";
    case Effect::short_count: return "falls_short";
    case Effect::interrupt: return "is_interrupted";
    case Effect::raise_first: return "raises_a_signal_first";
  }
  return "";
}

std::vector<Case> cases(const std::vector<Row>& rows, const std::vector<Fault>& setting = {}) {
  std::vector<Case> all;
  for (const Row& row : rows) {
    for (Effect effect : row.effects) all.push_back(Case{row, effect, setting});
  }
  return all;
}

std::string case_name(const testing::TestParamInfo<Case>& p) {
  return std::string(p.param.row.label) + "_" + effect_name(p.param.effect);
}

// The text a run with `fault` at log position `at` of the run without it
// must print, or nullopt when it must print what that run printed.
std::optional<std::string> expected_ending(const Case& c, const std::string& printed) {
  const Ending& ending = c.effect == Effect::fail        ? c.row.failed
                         : c.effect == Effect::interrupt ? c.row.interrupted
                                                         : as_without_fault;
  if (!ending) return std::nullopt;
  return printed + ending(printed);
}

const std::vector<Effect> all_effects = {Effect::fail, Effect::short_count, Effect::interrupt};
const std::vector<Effect> no_transfer = {Effect::fail, Effect::interrupt};

// --- The maker -------------------------------------------------------------------

// Longer than two write-back windows (64 KiB each), so the output goes out in
// whole stretches, the last one shorter, besides the short writes of the
// stub's and the trailer's pieces.
const std::string maker_ips =
    encode_ips({Record::plain(2, "ab"), Record::run(9, 4, 'r'), Record::plain(70, pattern(3000, 5)),
                Record::plain(5000, pattern(65535, 6)), Record::plain(80000, pattern(60000, 7))});
const std::string maker_replies = answers("TOOL.EXE", "info", "NEW.EXE");
const std::string cannot_write = "Can't write \"NEW.EXE\".\n\n";
const std::string cannot_open = "Can't open \"NEW.EXE\".\n\n";

class MakerFaults : public testing::TestWithParam<Case> {};

TEST_P(MakerFaults, EndWithTheStepsTextAndLeaveNoPartialOutput) {
  const Case& c = GetParam();
  int all_positions = 0;
  for (const bool older_output : {false, true}) {
    SCOPED_TRACE(older_output ? "over an older output" : "no older output");
    const auto prepare = [&](const TempDir& dir) {
      write_file(dir / "fix.ips", maker_ips);
      if (older_output) write_file(dir / "NEW.EXE", "an older patch executable", 0755);
    };
    // The run without the fault: its texts, its output and where it makes the call.
    TempDir clean;
    prepare(clean);
    ASSERT_EQ(run_maker(clean.path(), maker_replies, c.setting), 0) << failing::console();
    const std::string clean_console = failing::console();
    const std::vector<failing::Entry> clean_log = failing::log();
    const std::string made = read_file(clean / "NEW.EXE");
    ASSERT_EQ(clean_console, maker_success("NEW.EXE"));
    const int positions = failing::count(clean_log, c.row.call, c.row.file);
    all_positions += positions;

    for (int nth = 1; nth <= positions; ++nth) {
      const size_t at = failing::position(clean_log, c.row.call, c.row.file, nth);
      SCOPED_TRACE("call " + std::to_string(nth) + " of " + std::to_string(positions));
      TempDir dir;
      prepare(dir);
      const auto before = snapshot(dir.path());
      std::vector<Fault> faults = c.setting;
      faults.push_back(Fault{c.row.call, c.row.file, nth, c.effect});
      const int status = run_maker(dir.path(), maker_replies, faults);
      // The run without the fault made the same calls up to this one.
      ASSERT_TRUE(failing::all_fired());
      const auto expected =
          expected_ending(c, clean_console.substr(0, clean_log[at].console_length));
      if (expected) {
        EXPECT_EQ(failing::console(), *expected);
        EXPECT_EQ(status, 1);
        if (c.row.output_in_place) {
          EXPECT_SAME_BYTES(read_file(dir / "NEW.EXE"), made);
          EXPECT_EQ(snapshot(dir.path()).size(), 2u) << "a file beside the IPS file and the output";
        } else {
          EXPECT_EQ(snapshot(dir.path()), before);
        }
      } else {
        EXPECT_EQ(failing::console(), clean_console);
        EXPECT_EQ(status, 0);
        EXPECT_SAME_BYTES(read_file(dir / "NEW.EXE"), made);
        EXPECT_EQ(snapshot(dir.path()).size(), 2u) << "a file beside the IPS file and the output";
      }
    }
  }
  EXPECT_GT(all_positions, 0) << "the maker makes no such call";
}

// The maker's own file carries the stub; it is in the build directory, named
// korvanel-native. The output is written as a file with no name in its
// directory, then named NEW.EXE, or, over an older output, named
// .NEW.EXE.korvanel-XXXXXX and renamed over it; the directory is synced
// after.
const std::string own = "/korvanel-native";
const std::string unnamed = failing::unnamed_mark;
const std::string temporary = ".NEW.EXE.korvanel-";
const std::string directory = failing::directory_mark;

// The maker's calls up to its output, wherever that is written.
const std::vector<Row> maker_input_rows = {
        {"own_file_open", Call::openat, own, no_transfer,
         ending("Error loading program.\n\n"), as_without_fault},
        {"own_file_read", Call::pread64, own, all_effects,
         by_maker_step("Error loading program.\n\n", cannot_write), as_without_fault},
        {"own_file_close", Call::close, own, no_transfer, as_without_fault, as_without_fault},
        {"ips_open", Call::openat, "fix.ips", no_transfer, ending("Can't find \"fix.ips\".\n\n"),
         as_without_fault},
        {"ips_read", Call::pread64, "fix.ips", all_effects,
         by_maker_step("Invalid IPS patch file.\n\n", cannot_write), as_without_fault},
        {"ips_close", Call::close, "fix.ips", no_transfer, as_without_fault, as_without_fault},
        {"answers_read", Call::read, "(standard input)", {Effect::short_count, Effect::interrupt},
         as_without_fault, as_without_fault},
        {"console_write", Call::write, "(standard output)",
         {Effect::short_count, Effect::interrupt}, as_without_fault, as_without_fault},
};

// The output's own calls, as a file named `file` in the log, from its
// creation (which ends as `create_fails` when it fails) to its close.
std::vector<Row> output_rows(const std::string& file, const Ending& create_fails) {
  return {
      {"output_create", Call::openat, file, no_transfer, create_fails, as_without_fault},
      {"output_permissions", Call::fchmod, file, no_transfer, ending(cannot_open),
       as_without_fault},
      {"output_write", Call::pwrite64, file, all_effects, ending(cannot_write), as_without_fault},
      {"output_sync", Call::fsync, file, no_transfer, ending(cannot_write), as_without_fault},
      // Linux has closed the descriptor, but what the close was to report
      // is unknown: the output is not trusted.
      {"output_close", Call::close, file, no_transfer, ending(cannot_write),
       ending(cannot_write)},
  };
}

// The moves into place and the directory's sync, after either way of writing.
const std::vector<Row> maker_placing_rows = {
    {"output_rename", Call::rename, temporary, no_transfer, ending(cannot_write),
     as_without_fault},
    // A directory that cannot be opened is not synced: the output is in
    // place and the run succeeds. A sync that fails is reported.
    {"directory_open", Call::openat, directory, no_transfer, as_without_fault, as_without_fault},
    {"directory_sync", Call::fsync, directory, no_transfer, ending(cannot_write),
     as_without_fault, true},
};

std::vector<Row> joined(std::vector<std::vector<Row>> parts) {
  std::vector<Row> rows;
  for (const std::vector<Row>& part : parts) rows.insert(rows.end(), part.begin(), part.end());
  return rows;
}

// Where no unnamed file can be made, the output is written under its
// temporary name (below).
INSTANTIATE_TEST_SUITE_P(
    UnnamedOutput, MakerFaults,
    testing::ValuesIn(cases(joined({
        maker_input_rows,
        output_rows(unnamed, as_without_fault),
        {{"output_naming", Call::linkat, unnamed, no_transfer, ending(cannot_write),
          as_without_fault}},
        maker_placing_rows,
    }))),
    case_name);

// A file system without unnamed files (EOPNOTSUPP), as tmpfs before Linux
// 3.11 or many network file systems.
INSTANTIATE_TEST_SUITE_P(
    NamedTemporaryOutput, MakerFaults,
    testing::ValuesIn(cases(joined({output_rows(temporary, ending(cannot_open)),
                                    maker_placing_rows}),
                            {Fault{Call::openat, unnamed, 1, Effect::fail, 95}})),
    case_name);

// The order of the output's calls, which the end states above cannot show:
// its data is synced before any name points at it (a power cut in between
// would leave the name on data that is not on the disk), and the directory
// is synced after its last naming, each way of writing, over an older
// output and not.
TEST(MakerOutputOrder, IsSyncedBeforeItIsNamedAndItsDirectoryAfter) {
  struct Way {
    const char* label;
    std::vector<Fault> setting;
    std::string file;  // the output's file while it is written
  };
  const Way ways[] = {
      {"unnamed", {}, unnamed},
      {"named temporary", {Fault{Call::openat, unnamed, 1, Effect::fail, 95}}, temporary},
  };
  for (const Way& way : ways) {
    for (const bool older_output : {false, true}) {
      SCOPED_TRACE(std::string(way.label) + (older_output ? ", over an older output" : ""));
      TempDir dir;
      write_file(dir / "fix.ips", maker_ips);
      if (older_output) write_file(dir / "NEW.EXE", "an older patch executable", 0755);
      ASSERT_EQ(run_maker(dir.path(), maker_replies, way.setting), 0) << failing::console();
      const std::vector<failing::Entry>& calls = failing::log();
      ASSERT_EQ(failing::count(calls, Call::fsync, way.file), 1);
      const size_t synced = failing::position(calls, Call::fsync, way.file, 1);
      size_t first_naming = calls.size();
      size_t last_naming = 0;
      for (size_t i = 0; i < calls.size(); ++i) {
        const bool naming = (calls[i].call == Call::linkat || calls[i].call == Call::rename) &&
                            calls[i].file.find(way.file) != std::string::npos;
        if (!naming) continue;
        first_naming = std::min(first_naming, i);
        last_naming = i;
      }
      ASSERT_LT(first_naming, calls.size()) << "the output was never named";
      EXPECT_LT(synced, first_naming);
      const size_t directory_synced = failing::position(calls, Call::fsync, directory, 1);
      ASSERT_LT(directory_synced, calls.size()) << "the directory was never synced";
      EXPECT_GT(directory_synced, last_naming);
    }
  }
}

// A maker started with SIGHUP ignored (nohup), on a file system without
// unnamed files, keeps it ignored while its output has a temporary name: a
// SIGHUP in the middle of the output's writes leaves the run to complete.
// In a child process, which a handler put in place of SIG_IGN would end.
TEST(MakerSignals, IgnoredHangupStaysIgnoredWhileTheOutputHasATemporaryName) {
  TempDir dir;
  write_file(dir / "fix.ips", maker_ips);
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        const int status =
            run_maker(dir.path(), maker_replies,
                      {Fault{Call::openat, unnamed, 1, Effect::fail, 95},
                       Fault{Call::pwrite64, temporary, 1, Effect::raise_first, SIGHUP}});
        _exit(status == 0 && failing::all_fired() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(dir / "NEW.EXE").size(), read_file(stub_path()).size() + maker_ips.size() + 104);
  EXPECT_EQ(snapshot(dir.path()).size(), 2u) << "a file beside the IPS file and the output";
}

// --- The Patcher -------------------------------------------------------------------

// A target of 100,000 bytes and a patch longer than the read cache (64 KiB)
// whose records fill the write-back window, leave a gap in it that is read
// from the target, cross the target's end and lie beyond it, so the target
// grows by two direct writes of zeros before the first record is written.
const uint32_t target_size = 100000;
const std::string target_bytes = pattern(target_size, 11);
const std::vector<Record> patcher_records = {
    Record::plain(5, "hello"),
    Record::plain(70000, pattern(3000, 12)),
    Record::plain(74000, "behind a gap"),
    Record::run(99990, 20, 'r'),
    Record::plain(150000, pattern(65535, 13)),
};

// The target as the records leave it.
std::string patched_target() {
  std::string bytes = target_bytes;
  for (const Record& record : patcher_records) {
    const std::string data =
        record.data.empty() ? std::string(record.run_length, char(record.fill)) : record.data;
    if (bytes.size() < record.offset + data.size()) bytes.resize(record.offset + data.size(), '\0');
    bytes.replace(record.offset, data.size(), data);
  }
  return bytes;
}

const std::string info = "Faults";
const std::string patched_console = searching(name_field("TOOL.EXE"), info_field(info)) +
                                    patching_text + patched_text;

// Whether entry `entry` of the run without the fault writes the target's
// growth: zeros at or past its old end.
bool writes_growth(const failing::Entry& entry) {
  return entry.call == Call::pwrite64 && entry.file.find("TOOL.EXE") != std::string::npos &&
         entry.zeros && entry.at >= int64_t(target_size);
}

bool writes_target(const failing::Entry& entry) {
  return entry.call == Call::pwrite64 && entry.file.find("TOOL.EXE") != std::string::npos;
}

const std::string own_patch = "NEW.EXE";
const std::string target = "TOOL.EXE";

class PatcherFaults : public testing::TestWithParam<Case> {};

TEST_P(PatcherFaults, EndWithTheStepsTextAndTouchTheTargetOnlyOnceChecked) {
  const Case& c = GetParam();
  TempDir clean;
  write_file(clean / "fix.ips", encode_ips(patcher_records));
  ASSERT_EQ(run_maker(clean.path(), answers("TOOL.EXE", info, "NEW.EXE"), {}), 0);
  const std::string patch = read_file(clean / "NEW.EXE");
  write_file(clean / "TOOL.EXE", target_bytes);
  run_patcher(clean.path(), {});
  const std::string clean_console = failing::console();
  const std::vector<failing::Entry> clean_log = failing::log();
  ASSERT_EQ(clean_console, patched_console);
  ASSERT_SAME_BYTES(read_file(clean / "TOOL.EXE"), patched_target());
  const int positions = failing::count(clean_log, c.row.call, c.row.file);
  ASSERT_GT(positions, 0) << "the Patcher makes no such call";

  // Where the growth ends (its last write, then the sync that completes it)
  // and the first record is written.
  size_t last_growth = 0;
  size_t first_record = clean_log.size();
  for (size_t i = 0; i < clean_log.size(); ++i) {
    if (writes_growth(clean_log[i]) && first_record == clean_log.size()) last_growth = i;
    if (writes_target(clean_log[i]) && !writes_growth(clean_log[i]) &&
        first_record == clean_log.size()) {
      first_record = i;
    }
  }
  ASSERT_GT(last_growth, 0u);
  ASSERT_LT(last_growth, first_record);
  const size_t growth_sync = failing::position(clean_log, Call::fdatasync, target, 1);
  ASSERT_GT(growth_sync, last_growth);
  ASSERT_LT(growth_sync, first_record);
  ASSERT_EQ(failing::count(clean_log, Call::fdatasync, target), 2)
      << "the growth's sync and the last one, before the success text";
  std::string grown = target_bytes;
  grown.resize(patched_target().size(), '\0');

  for (int nth = 1; nth <= positions; ++nth) {
    SCOPED_TRACE("call " + std::to_string(nth) + " of " + std::to_string(positions));
    const size_t at = failing::position(clean_log, c.row.call, c.row.file, nth);
    TempDir dir;
    write_file(dir / "NEW.EXE", patch, 0755);
    write_file(dir / "TOOL.EXE", target_bytes);
    run_patcher(dir.path(), {Fault{c.row.call, c.row.file, nth, c.effect}});
    ASSERT_TRUE(failing::all_fired());
    const auto expected =
        expected_ending(c, clean_console.substr(0, clean_log[at].console_length));
    if (!expected) {
      EXPECT_EQ(failing::console(), clean_console);
      EXPECT_SAME_BYTES(read_file(dir / "TOOL.EXE"), patched_target());
      continue;
    }
    EXPECT_EQ(failing::console(), *expected);
    EXPECT_EQ(failing::console().find(patched_text), std::string::npos);
    // Before the records, the target is as it was, or grown by zeros once
    // the growth is complete and synced; from the first record on, any of
    // them may be written.
    if (at <= growth_sync) {
      EXPECT_SAME_BYTES(read_file(dir / "TOOL.EXE"), target_bytes);
    } else if (at < first_record) {
      EXPECT_SAME_BYTES(read_file(dir / "TOOL.EXE"), grown);
    }
  }
}


INSTANTIATE_TEST_SUITE_P(
    InProcess, PatcherFaults,
    testing::ValuesIn(cases({
        {"own_file_open", Call::openat, own_patch, no_transfer,
         ending("\r\nError: Program could not be loaded.\r\n"), as_without_fault},
        // The trailer, the header, the check pass and the apply pass read it.
        {"own_file_read", Call::pread64, own_patch, all_effects, ending(invalid_patch_text),
         as_without_fault},
        {"own_file_close", Call::close, own_patch, no_transfer, as_without_fault,
         as_without_fault},
        {"target_open", Call::openat, target, no_transfer, ending(not_found(name_field(target))),
         as_without_fault},
        // A gap in the write-back window is read from the target; when that
        // fails, the window is written out instead and the record starts
        // a new one.
        {"target_read", Call::pread64, target, all_effects, as_without_fault, as_without_fault},
        {"target_write", Call::pwrite64, target, all_effects, ending(write_error_text),
         as_without_fault},
        // After the growth, which is then cut off again, and after the last
        // record.
        {"target_sync", Call::fdatasync, target, no_transfer, ending(write_error_text),
         as_without_fault},
        {"target_close", Call::close, target, no_transfer, ending(write_error_text),
         ending(write_error_text)},
        {"console_write", Call::write, "(standard output)",
         {Effect::short_count, Effect::interrupt}, as_without_fault, as_without_fault},
    })),
    case_name);

// A growth that fails is cut off again; when even that cut fails, the
// report is the same and no record has been written.
TEST(PatcherFaultsTogether, GrowthFailsAndItsCutFailsToo) {
  TempDir dir;
  write_file(dir / "fix.ips", encode_ips(patcher_records));
  ASSERT_EQ(run_maker(dir.path(), answers("TOOL.EXE", info, "NEW.EXE"), {}), 0);
  write_file(dir / "TOOL.EXE", target_bytes);
  run_patcher(dir.path(), {Fault{Call::pwrite64, target, 2, Effect::fail},
                           Fault{Call::ftruncate, target, 1, Effect::fail}});
  EXPECT_TRUE(failing::all_fired());
  EXPECT_EQ(failing::console(), searching(name_field("TOOL.EXE"), info_field(info)) +
                                    patching_text + write_error_text);
  // The first growth write reached the file and was not cut off again.
  const std::string bytes = read_file(dir / "TOOL.EXE");
  ASSERT_EQ(bytes.size(), target_size + 65535);
  EXPECT_SAME_BYTES(bytes.substr(0, target_size), target_bytes);
  EXPECT_SAME_BYTES(bytes.substr(target_size), std::string(65535, '\0'));
}

// In-process, the patch executable is no running program, which the system
// would keep from being opened for writing: only the Patcher's own test
// keeps it from patching itself, whatever names it, the argument or the
// trailer's name.
TEST(PatcherOwnFile, IsNeverTheTarget) {
  struct Spelling {
    const char* what;
    std::vector<const char*> arguments;
    std::function<void(const std::string& dir)> lay_out;  // beside NEW.EXE and TOOL.EXE
  };
  const auto nothing = [](const std::string&) {};
  const Spelling spellings[] = {
      {"its own name as the argument", {"NEW.EXE"}, nothing},
      {"its path through the directory above", {"../run/NEW.EXE"}, nothing},
      {"a hard link as the argument", {"HARD.BIN"},
       [](const std::string& dir) { std::filesystem::create_hard_link(dir + "/NEW.EXE", dir + "/HARD.BIN"); }},
      {"a symbolic link as the argument", {"self.bin"},
       [](const std::string& dir) { std::filesystem::create_symlink("NEW.EXE", dir + "/self.bin"); }},
      {"the trailer's name, a symbolic link to it", {},
       [](const std::string& dir) {
         std::filesystem::remove(dir + "/TOOL.EXE");
         std::filesystem::create_symlink("NEW.EXE", dir + "/TOOL.EXE");
       }},
      {"the trailer's name, a hard link to it", {},
       [](const std::string& dir) {
         std::filesystem::remove(dir + "/TOOL.EXE");
         std::filesystem::create_hard_link(dir + "/NEW.EXE", dir + "/TOOL.EXE");
       }},
  };
  for (const Spelling& spelling : spellings) {
    SCOPED_TRACE(spelling.what);
    TempDir top;
    const std::string dir = top / "run";
    std::filesystem::create_directories(dir);
    write_file(dir + "/fix.ips", encode_ips(patcher_records));
    ASSERT_EQ(run_maker(dir, answers("TOOL.EXE", info, "NEW.EXE"), {}), 0);
    const std::string patch = read_file(dir + "/NEW.EXE");
    write_file(dir + "/TOOL.EXE", target_bytes);
    spelling.lay_out(dir);
    failing::reset();
    in_directory(dir, [&] {
      korvanel::patcher::run("./NEW.EXE", uint32_t(spelling.arguments.size()),
                             spelling.arguments.empty() ? nullptr : spelling.arguments[0]);
    });
    const std::string shown_name = spelling.arguments.empty()
                                       ? in_utf8(up_to_dollar(name_field("TOOL.EXE")))
                                       : std::string(spelling.arguments[0]);
    EXPECT_EQ(failing::console(),
              searching_given(shown_name, info_field(info)) + not_found_given(shown_name));
    EXPECT_SAME_BYTES(read_file(dir + "/NEW.EXE"), patch);
    if (spelling.arguments.empty()) continue;
    EXPECT_SAME_BYTES(read_file(dir + "/TOOL.EXE"), target_bytes);
  }
}

}  // namespace
}  // namespace e2e
