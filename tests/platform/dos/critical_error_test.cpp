// The answers of the DOS programs' critical-error handler (INT 24h, in
// platform/dos/start.S), in DOSBox: a test program built with that start
// code raises INT 24h with the allowed answers of each case and prints each
// answer. DOSBox never raises a critical error itself, so the handler is
// called as DOS would call it.
//
// Usage: critical_error_test PROGRAM WORK_DIR DOSBOX CONF
//
// Exit code 0 when every case passes, 1 when one fails, 77 (skip) when
// DOSBox cannot be started (1 under CI=true).
#include <cstdio>
#include <string>

#include "tests/platform/dos/dosbox_harness.h"

namespace {

using namespace dosbox_harness;

// The bits of AH that allow an answer.
const std::string fail = "08";
const std::string retry = "10";
const std::string ignore = "20";
const std::string none = "00";
const std::string all = "38";

struct Case {
  const char* name;
  std::vector<std::string> allowed;  // one critical error each, in order
  std::string answers;               // 1 Retry, 2 Abort, 3 Fail
};

const Case cases[] = {
    {"fail wherever it is allowed", {all, fail, "18", "28"}, "3333"},
    // A drive that was not ready may be by the next try, three times a run.
    {"retry where fail is not, three times in a run, then abort",
     {"30", retry, retry, retry, retry}, "11122"},
    {"abort where neither fail nor retry is allowed, never ignore", {ignore, none}, "22"},
    {"fail stays the answer once the retries are spent", {retry, retry, retry, retry, all},
     "11123"},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PROGRAM WORK_DIR DOSBOX CONF\n", argv[0]);
    return 2;
  }
  const fs::path work = argv[2];
  const Dosbox dosbox{argv[3], argv[4]};
  if (!can_run(dosbox.program)) return skip_status();
  Bytes program;
  if (!read_file(argv[1], program)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }

  bool all_passed = true;
  int number = 0;
  for (const Case& row : cases) {
    Checker check(row.name);
    const fs::path folder = work / ("case-" + std::to_string(++number));
    std::error_code error;
    fs::remove_all(folder, error);
    fs::create_directories(folder / "c");
    std::string command_line = "ANSWERS.EXE";
    for (const std::string& allowed : row.allowed) command_line += " " + allowed;
    if (!write_file(folder / "c" / "ANSWERS.EXE", program)) check.fail("cannot write the program");
    const DosResult result =
        run_command(dosbox, folder / "c", command_line, folder / "home", folder / "dosbox.log");
    if (result.code() != 0) check.fail("return code " + std::to_string(result.code()));
    check.expect_bytes("the answers", result.console.value_or(Bytes()), bytes_of(row.answers));
    all_passed = check.finish() && all_passed;
  }
  return all_passed ? 0 : 1;
}
