// The Windows programs' application manifest as the system reads it, under
// wine: MANIFEST.EXE (manifest_reader.cpp) makes an activation context of
// each program's manifest resource and says what it took from it. Every
// Windows program runs with the rights of whoever starts it (run level
// asInvoker, no UI access) and is long-path aware; a program without a
// manifest (the DOS Patcher) gives no activation context, so that a reader
// that found nothing cannot pass.
//
// Usage: manifest_test READER WORK_DIR WINE PREFIX NAME=PROGRAM...
//   READER    MANIFEST.EXE
//   WORK_DIR  a directory of our own, where the programs are copied
//   WINE      the wine program, PREFIX the wine prefix to make and use
//   PROGRAM   a Windows program to check (KORVANEL.EXE, the Patcher stub),
//             or a DOS one with no manifest when its NAME begins with "dos"
//
// Exit code 0 when every program passes, 1 when one fails, 77 (skip) when
// wine cannot be started.

#include <cstdio>
#include <string>
#include <vector>

#include "tests/platform/dos/dosbox_harness.h"
#include "tests/platform/win32/wine_harness.h"

namespace {

using dosbox_harness::Bytes;
using dosbox_harness::Checker;
using dosbox_harness::read_file;
using dosbox_harness::write_file;
namespace fs = dosbox_harness::fs;

// What the reader says of the manifest every Windows program carries.
constexpr const char* expected_line = "run level 1, ui access 0, longPathAware true\r\n";

bool check_program(const std::string& name, const fs::path& program, const Bytes& reader,
                   const fs::path& folder, const wine_harness::Wine& wine) {
  const bool has_manifest = name.rfind("dos", 0) != 0;
  Checker checker(name + (has_manifest ? ": asInvoker and long-path aware" : ": no manifest"));
  std::error_code error;
  fs::remove_all(folder, error);
  fs::create_directories(folder);
  Bytes bytes;
  if (!read_file(program, bytes) || !write_file(folder / "PROGRAM.EXE", bytes) ||
      !write_file(folder / "MANIFEST.EXE", reader)) {
    checker.fail("cannot copy " + program.string() + " and the reader");
    return checker.finish();
  }
  const pid_t reading = wine_harness::start(wine, folder, "MANIFEST.EXE", {"PROGRAM.EXE"},
                                            "/dev/null", folder / "OUT.TXT", folder / "wine.log");
  const int code = reading < 0 ? -1 : dosbox_harness::wait_for(reading);
  Bytes said;
  read_file(folder / "OUT.TXT", said);
  if (has_manifest) {
    if (code != 0) checker.fail("the reader's exit code is " + std::to_string(code));
    checker.expect_bytes("what the system took from the manifest", said,
                         dosbox_harness::bytes_of(expected_line));
  } else if (code != 1) {
    checker.fail("the reader made an activation context of a program without a manifest (exit "
                 "code " + std::to_string(code) + ")");
  }
  return checker.finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s READER WORK_DIR WINE PREFIX NAME=PROGRAM...\n", argv[0]);
    return 2;
  }
  Bytes reader;
  if (!read_file(argv[1], reader)) {
    std::fprintf(stderr, "cannot read the reader %s\n", argv[1]);
    return 1;
  }
  const fs::path work = fs::absolute(argv[2]);
  const wine_harness::Wine wine = {argv[3], fs::absolute(argv[4])};
  if (!wine_harness::prepare(wine)) return dosbox_harness::skip_status();
  const wine_harness::Session session{wine, true};

  bool all_passed = true;
  for (int i = 5; i < argc; ++i) {
    const std::string argument = argv[i];
    const size_t equals = argument.find('=');
    if (equals == std::string::npos) {
      std::fprintf(stderr, "not NAME=PROGRAM: %s\n", argv[i]);
      return 2;
    }
    const std::string name = argument.substr(0, equals);
    all_passed = check_program(name, argument.substr(equals + 1), reader, work / name, wine) &&
                 all_passed;
  }
  return all_passed ? 0 : 1;
}
