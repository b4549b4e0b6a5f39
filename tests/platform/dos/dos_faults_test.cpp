// The DOS Patcher's failures of DOS itself, in DOSBox: the Patcher's test
// build (failing_int21.cpp) makes the call that its command line marks (the
// Nth call of one INT 21h function) fail or move half its bytes, as failing
// media would. Each row sweeps one function over every position the run
// calls it at, and one past the last, which the run must not reach. The
// closes and commits of the target after the records matter most: DOS
// writes the target's last sectors and its directory entry there, so their
// failure must be reported as a write error, never as success.
//
// Usage: dos_faults_test STUB WORK_DIR DOSBOX CONF
//   STUB      the DOS Patcher's test build
//   WORK_DIR  a directory of our own; each run gets a fresh folder in it
//   DOSBOX    the dosbox program, CONF the minimal configuration beside it
//
// Exit code 0 when every run passes, 1 when one fails, 77 (skip) when
// DOSBox cannot be started (1 under CI=true).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/platform/dos/dosbox_harness.h"
#include "tests/support/ips_builder.h"

namespace {

using dosbox_harness::Bytes;
using dosbox_harness::bytes_of;
using dosbox_harness::Checker;
using dosbox_harness::read_file;
using dosbox_harness::write_file;
namespace fs = dosbox_harness::fs;
using korvanel::testing::plain;
using korvanel::testing::Record;
using korvanel::testing::run;

// An 8-byte target, a record inside it and a run that lengthens it by 6
// bytes: the run grows it (one write of zeros and a commit) before the
// records are written (two writes and a commit), then closes both files.
const Bytes original_target = bytes_of("abcdefgh");
const std::vector<Record> records = {plain(2, bytes_of("XYZ")), run(10, 4, '-')};
const std::string info_line = "DOS faults";

// How a run ends: its last text, after the stage it had reached, and what
// it leaves of the target.
enum class Stage { banner, info, searching, patching };
enum class Left { original, grown, first_record, patched, any };

struct Ending {
  Stage stage;
  std::string text;
  Left target;
};

const std::string load_error = "\r\nError: Program could not be loaded.\r\n";
const std::string seek_error = "\r\nError: Seek error.\r\n";
const std::string invalid = "\r\nError: It appears that this is not a vaild IPS patch.\r\n";
const std::string write_error = "\r\nError: Write error.\r\n";
const std::string success = "OK\r\nFile patched sucessfully!\r\n";

// What print-string shows of a trailer field: its bytes up to the first '$'.
std::string shown(const Bytes& field) {
  return std::string(field.begin(), std::find(field.begin(), field.end(), '$'));
}

const std::string shown_name = shown(korvanel::testing::name_field("TOOL.EXE"));
const std::string not_found = "\r\nError: Cannot find the file \"" + shown_name + "\".";

const Ending patched = {Stage::patching, success, Left::patched};
// A failed write or commit of the growth: cut off again.
const Ending growth_refused = {Stage::patching, write_error, Left::original};
// A failure once the records are being written: any of them may be.
const Ending records_refused = {Stage::patching, write_error, Left::any};

struct Row {
  const char* label;
  const char* function;  // as the command line names it
  bool shortens;
  std::vector<Ending> endings;  // the run's ending with the Nth call marked
  const char* dos_version = "";  // the one DOSBox reports ("7 10"); DOSBox's own (5.0) when empty
};

std::vector<Row> rows() {
  const Ending stream_refused = {Stage::patching, invalid, Left::original};
  // The MZ header's numbers that tell whether the file is signed (this DOS
  // program has no PE headers: the bytes where e_lfanew would be point past
  // the file, and nothing else is read of them), the trailer, the header,
  // the check pass's one read of the whole stream, the target's byte at its
  // new length less one (not there: the end is sought instead, so its
  // failure changes nothing), the apply pass's one read of the whole stream:
  // failed, before the first record's write.
  const std::vector<Ending> reads = {
      {Stage::banner, invalid, Left::original}, {Stage::banner, invalid, Left::original},
      {Stage::info, invalid, Left::original},
      stream_refused, patched, {Stage::patching, invalid, Left::grown}};
  // The same reads moving half their bytes, as at the end of the file: the
  // stream ends there. The apply pass's read then holds the first record
  // whole, which is written, and the run's offset in part.
  std::vector<Ending> short_reads = reads;
  short_reads.back() = {Stage::patching, invalid, Left::first_record};
  const Ending load_error_at_once = {Stage::banner, load_error, Left::original};
  const Ending target_not_found = {Stage::searching, not_found, Left::original};
  // The growth's zeros, then each record.
  const std::vector<Ending> writes = {growth_refused, records_refused, records_refused};
  return {
      // The growth's commit, the records' commit, the own file, the target.
      {"close", "3E", false, {growth_refused, records_refused, patched, records_refused}},
      // The commits duplicate the handle to close the duplicate.
      {"duplicate", "45", false, {growth_refused, records_refused}},
      {"write", "40", false, writes},
      {"short_write", "40", true, writes},
      // The own file, then the target.
      {"open", "3D", false, {load_error_at_once, target_not_found}},
      // DOS 7.10 and later open the target with 6Ch (a file of 2 GiB or
      // more on FAT32), the own file still with 3Dh; earlier DOS calls no 6Ch.
      {"open_own_file_on_dos_7_10", "3D", false, {load_error_at_once}, "7 10"},
      {"open_target_on_dos_7_10", "6C", false, {target_not_found}, "7 10"},
      {"no_6c_before_dos_7_10", "6C", false, {}},
      {"read", "3F", false, reads},
      {"short_read", "3F", true, short_reads},
      // To the own file's end (its length), to the MZ header's numbers (as
      // their read), to the trailer, to the stream, to the target's new
      // length less one (its failure only means the end is sought), to the
      // target's end, back to the first record, to each record's offset.
      {"seek", "42", false,
       {{Stage::banner, seek_error, Left::original}, {Stage::banner, invalid, Left::original},
        {Stage::banner, seek_error, Left::original}, {Stage::info, seek_error, Left::original},
        patched, {Stage::patching, seek_error, Left::original},
        {Stage::patching, seek_error, Left::grown}, {Stage::patching, seek_error, Left::grown},
        {Stage::patching, seek_error, Left::any}}},
  };
}

std::string console_up_to(Stage stage) {
  std::string text = "Marrowin v0.99\r\n";
  if (stage == Stage::banner) return text;
  text += shown(korvanel::testing::info_field(info_line));
  if (stage == Stage::info) return text;
  text += "\r\nSearching for \"" + shown_name + "\"";
  if (stage == Stage::searching) return text;
  return text + "\r\n\r\nPatching...";
}

Bytes target_left(Left left) {
  Bytes grown = original_target;
  grown.resize(14, 0);
  return left == Left::original       ? original_target
         : left == Left::grown        ? grown
         : left == Left::first_record ? korvanel::testing::apply(grown, {records[0]})
                                      : korvanel::testing::apply(original_target, records);
}

struct Run {
  std::string name;
  fs::path folder;
  std::string command_line;
  const Ending* ending;  // null: the marked call is past the run's last
  pid_t process = -1;
};

bool check(const Run& run) {
  Checker checker(run.name);
  const dosbox_harness::DosResult result = dosbox_harness::read_back(run.folder);
  const int reached = run.ending != nullptr ? 1 : 0;
  if (result.code() != reached) {
    checker.fail("return code " + std::to_string(result.code()) + ", expected " +
                 std::to_string(reached) + (reached ? " (the marked call reached)" : " (not)"));
  }
  const Ending ending = run.ending != nullptr ? *run.ending : patched;
  checker.expect_bytes("console", result.console.value_or(Bytes()),
                       bytes_of(console_up_to(ending.stage) + ending.text));
  Bytes target;
  if (!read_file(run.folder / "TOOL.EXE", target)) {
    checker.fail("target missing after the run");
  } else if (ending.target != Left::any) {
    checker.expect_bytes("target", target, target_left(ending.target));
  }
  return checker.finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s STUB WORK_DIR DOSBOX CONF\n", argv[0]);
    return 2;
  }
  const fs::path work = fs::absolute(argv[2]);
  const dosbox_harness::Dosbox dosbox = {argv[3], fs::absolute(argv[4]).string()};
  Bytes stub;
  if (!dosbox_harness::read_mz_stub(argv[1], stub)) return 1;
  if (!dosbox_harness::can_run(dosbox.program)) return dosbox_harness::skip_status();
  const Bytes patch = korvanel::testing::patch_executable(
      stub, korvanel::testing::ips_stream(records), "TOOL.EXE", info_line);

  std::vector<Row> all_rows = rows();
  std::vector<Run> runs;
  for (const Row& row : all_rows) {
    for (size_t nth = 1; nth <= row.endings.size() + 1; ++nth) {
      Run one;
      one.name = std::string(row.label) + "_" + std::to_string(nth);
      one.folder = work / one.name;
      one.command_line = std::string("NEW.EXE ") + row.function + " " + std::to_string(nth) +
                         (row.shortens ? " S" : " F");
      one.ending = nth <= row.endings.size() ? &row.endings[nth - 1] : nullptr;
      std::error_code error;
      fs::remove_all(one.folder, error);
      fs::create_directories(one.folder, error);
      if (!write_file(one.folder / "NEW.EXE", patch) ||
          !write_file(one.folder / "TOOL.EXE", original_target) ||
          !write_file(one.folder / "RUN.BAT",
                      dosbox_harness::batch_file(one.command_line,
                                                 *row.dos_version == '\0'
                                                     ? ""
                                                     : std::string("VER SET ") + row.dos_version))) {
        std::fprintf(stderr, "cannot write the files of %s\n", one.name.c_str());
        return 1;
      }
      runs.push_back(one);
    }
  }

  // A few runs at a time, each in its own folder.
  const size_t at_once = 4;
  for (size_t first = 0; first < runs.size(); first += at_once) {
    const size_t last = std::min(runs.size(), first + at_once);
    for (size_t i = first; i < last; ++i) {
      runs[i].process = dosbox_harness::start(dosbox, runs[i].folder, runs[i].folder / "home",
                                              runs[i].folder / "dosbox.log");
      if (runs[i].process < 0) std::printf("cannot start %s\n", argv[3]);
    }
    for (size_t i = first; i < last; ++i) {
      if (runs[i].process >= 0) dosbox_harness::wait_for(runs[i].process);
    }
  }

  bool all_passed = true;
  for (const Run& run : runs) all_passed = check(run) && all_passed;
  return all_passed ? 0 : 1;
}
