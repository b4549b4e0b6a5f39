// The Windows Patcher against a target that another program holds open, under
// wine: for each way of holding it (the rights the other program has and
// what it lets others do meanwhile), the holder (hold_open.cpp) opens
// GAME.BIN, the patch executable runs beside it, and then the holder lets go.
// The Patcher opens its target for reading and writing and lets others only
// read it: it patches only a file whose holder lets others read and write and
// neither writes it nor may delete it itself; any other holder gets "Cannot
// find the file" and the target stays as it was, so that two programs never
// write one file at once. A program that is running cannot be patched either.
//
// Usage: target_sharing_test STUB WORK_DIR WINE PREFIX HOLDER
//   STUB      the Patcher stub (the DOS Patcher joined with the Windows one)
//   WORK_DIR  a directory of our own; each row gets a fresh folder in it
//   WINE      the wine program, PREFIX the wine prefix to make and use
//   HOLDER    the Windows program that holds GAME.BIN open
//
// Exit code 0 when every row passes, 1 when one fails, 77 (skip) when wine
// cannot be started.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/platform/dos/dosbox_harness.h"
#include "tests/platform/win32/wine_harness.h"
#include "tests/support/ips_builder.h"
#include "tests/support/oracle.h"

namespace {

using dosbox_harness::Bytes;
using dosbox_harness::Checker;
using dosbox_harness::read_file;
using dosbox_harness::write_file;
namespace fs = dosbox_harness::fs;
using korvanel::testing::Record;

struct Row {
  std::string name;
  std::string access;   // the holder's rights: letters r, w, d, or -
  std::string sharing;  // what the holder lets others do: letters r, w, d, or -
  bool patched;         // whether the Patcher may patch the target meanwhile
  // The target is TOOL.EXE, a copy of the holder, and is the holder that
  // runs: a program that is running is mapped by Windows, not only open.
  bool target_runs = false;
};

const std::vector<Row> rows = {
    {"a writer that shares nothing", "rw", "-", false},
    {"a writer that lets others read", "rw", "r", false},
    {"a writer that lets others read and write", "rw", "rw", false},
    {"a writer that lets others read, write and delete", "rw", "rwd", false},
    {"a reader that shares nothing", "r", "-", false},
    {"a reader that lets others read", "r", "r", false},
    {"a reader that lets others read and write", "r", "rw", true},
    {"a reader that lets others read, write and delete", "r", "rwd", true},
    {"a reader that may delete it and lets others read and write", "rd", "rw", false},
    {"a program with no rights to its bytes, sharing nothing", "-", "-", true},
    {"the target is a program that runs", "-", "-", false, true},
};

// Bytes unlike their neighbours, so that a record written to the wrong place
// shows.
Bytes counting(size_t size, uint8_t step) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * step + 1);
  return bytes;
}

// Waits until the holder has the target open (it says so with HELD.TXT) or
// has ended without it.
bool wait_until_held(const fs::path& folder, pid_t holder) {
  for (int waited = 0; waited < 3000; ++waited) {
    if (fs::exists(folder / "HELD.TXT")) return true;
    usleep(10000);
  }
  kill(holder, SIGKILL);
  return false;
}

bool run_row(const Row& row, const Bytes& stub, const fs::path& folder,
             const wine_harness::Wine& wine, const std::string& holder,
             const Bytes& holder_bytes) {
  Checker checker(row.name);
  std::error_code error;
  fs::remove_all(folder, error);
  fs::create_directories(folder);

  const Bytes target = row.target_runs ? holder_bytes : counting(300, 7);
  const std::string target_name = row.target_runs ? "TOOL.EXE" : "GAME.BIN";
  // The run lengthens the target, so that a patched row grows a file that is
  // open elsewhere too.
  const std::vector<Record> records = {korvanel::testing::plain(5, counting(7, 29)),
                                       korvanel::testing::run(280, 60, 0xC3)};
  const Bytes patch = korvanel::testing::patch_executable(
      stub, korvanel::testing::ips_stream(records), target_name, "korvanel test: " + row.name);
  const korvanel::oracle::PatcherResult expected =
      korvanel::oracle::run_patcher(patch, target, row.patched);
  // A running target holds a GAME.BIN of its own, as every holder does.
  if (!write_file(folder / "PATCH.EXE", patch) || !write_file(folder / target_name, target) ||
      (row.target_runs && !write_file(folder / "GAME.BIN", Bytes(1)))) {
    checker.fail("cannot write the row's files");
    return checker.finish();
  }

  const pid_t holding = wine_harness::start(wine, folder, row.target_runs ? target_name : holder,
                                            {row.access, row.sharing},
                                            "/dev/null", folder / "holder.txt",
                                            folder / "holder.log");
  if (holding < 0) {
    checker.fail("cannot start the holder " + holder);
    return checker.finish();
  }
  if (!wait_until_held(folder, holding)) {
    const int code = dosbox_harness::wait_for(holding);
    checker.fail("the holder did not open GAME.BIN (exit code " + std::to_string(code) + ")");
    return checker.finish();
  }
  const pid_t patcher = wine_harness::start(wine, folder, "PATCH.EXE", {}, "/dev/null",
                                            folder / "OUT.TXT", folder / "wine.log");
  const int code = patcher < 0 ? -1 : dosbox_harness::wait_for(patcher);
  write_file(folder / "RELEASE.TXT", Bytes());
  const int held = dosbox_harness::wait_for(holding);

  if (code != 0) checker.fail("the Patcher's exit code is " + std::to_string(code));
  if (held != 0) checker.fail("the holder's exit code is " + std::to_string(held));
  Bytes console;
  if (!read_file(folder / "OUT.TXT", console)) {
    checker.fail("no console output captured");
  } else {
    checker.expect_bytes("console output", console, dosbox_harness::bytes_of(expected.console));
  }
  Bytes after;
  if (!read_file(folder / target_name, after)) {
    checker.fail("the target is gone");
  } else {
    checker.expect_bytes("target", after, expected.target);
  }
  return checker.finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s STUB WORK_DIR WINE PREFIX HOLDER\n", argv[0]);
    return 2;
  }
  Bytes stub;
  if (!dosbox_harness::read_mz_stub(argv[1], stub)) return 1;
  const fs::path work = fs::absolute(argv[2]);
  const wine_harness::Wine wine = {argv[3], fs::absolute(argv[4])};
  const std::string holder = fs::absolute(argv[5]).string();
  Bytes holder_bytes;
  if (!read_file(holder, holder_bytes)) {
    std::fprintf(stderr, "cannot read the holder %s\n", holder.c_str());
    return 1;
  }
  if (!wine_harness::prepare(wine)) return dosbox_harness::skip_status();
  const wine_harness::Session session{wine, true};

  bool all_passed = true;
  for (size_t i = 0; i < rows.size(); ++i) {
    all_passed = run_row(rows[i], stub, work / ("row" + std::to_string(i)), wine, holder,
                         holder_bytes) &&
                 all_passed;
  }
  return all_passed ? 0 : 1;
}
