// The start code of the DOS programs (platform/dos/start.S) in DOSBox, by
// test programs built with it, one table of command lines each:
//
//   critical-errors  its critical-error handler (INT 24h): the program
//                    raises INT 24h as DOS does on a critical error, for each
//                    hex number of its command line, that number in AH (the
//                    bits that say which answers DOS allows), and prints the
//                    handler's answer (AL) as a digit: 0 Ignore, 1 Retry,
//                    2 Abort, 3 Fail. DOSBox never raises a critical error
//                    itself, so the handler is called as DOS would call it.
//   command-tail     what it finds in the PSP and the environment: the
//                    program prints the number of arguments of its command
//                    tail, the first argument and the program's path, for
//                    command lines that separate their arguments in each way
//                    DOS's command tail does.
//
// Usage: start_code_test TABLE PROGRAM WORK_DIR DOSBOX CONF
//
// Exit code 0 when every case passes, 1 when one fails, 77 (skip) when
// DOSBox cannot be started (1 under CI=true).
#include <cstdio>
#include <string>

#include "tests/platform/dos/dosbox_harness.h"

namespace {

using namespace dosbox_harness;

struct Case {
  const char* name;
  std::string tail;      // behind the program's name on the command line
  std::string expected;  // what the program prints
};

// The bits of AH that allow an answer, a critical error each.
const std::string fail = " 08";
const std::string retry = " 10";
const std::string ignore = " 20";
const std::string none = " 00";
const std::string all = " 38";

const std::vector<Case> critical_errors = {
    {"fail wherever it is allowed", all + fail + " 18 28", "3333"},
    // A drive that was not ready may be by the next try, three times a run.
    {"retry where fail is not, three times in a run, then abort",
     " 30" + retry + retry + retry + retry, "11122"},
    {"abort where neither fail nor retry is allowed, never ignore", ignore + none, "22"},
    {"fail stays the answer once the retries are spent", retry + retry + retry + retry + all,
     "11123"},
};

// The count, then the first argument and the path in brackets, or "-" for none.
const std::string path = "[C:\\PROGRAM.EXE]";
// The longest a tail holds: 127 bytes, its CR and the blank in front among them.
const std::string long_argument(125, 'L');

const std::vector<Case> command_tail = {
    {"no argument", "", "0-" + path},
    {"one argument", " GAME.BIN", "1[GAME.BIN]" + path},
    {"a full path", " C:\\GAMES\\GAME.BIN", "1[C:\\GAMES\\GAME.BIN]" + path},
    {"blanks and tabs around it", " \t  GAME.BIN\t  ", "1[GAME.BIN]" + path},
    {"two apart by a tab", " GAME.BIN\tOTHER.BIN", "2[GAME.BIN]" + path},
    {"two apart by blanks and tabs", "  ONE \t TWO ", "2[ONE]" + path},
    {"twelve, one letter each", " A B C D E F G H I J K L", "12[A]" + path},
    {"one as long as a tail holds", " " + long_argument, "1[" + long_argument + "]" + path},
};

}  // namespace

int main(int argc, char** argv) {
  const std::string table = argc == 6 ? argv[1] : "";
  if (table != "critical-errors" && table != "command-tail") {
    std::fprintf(stderr, "usage: %s critical-errors|command-tail PROGRAM WORK_DIR DOSBOX CONF\n",
                 argv[0]);
    return 2;
  }
  const fs::path work = argv[3];
  const Dosbox dosbox{argv[4], argv[5]};
  if (!can_run(dosbox.program)) return skip_status();
  Bytes program;
  if (!read_file(argv[2], program)) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }

  bool all_passed = true;
  int number = 0;
  for (const Case& row : table == "command-tail" ? command_tail : critical_errors) {
    Checker check(row.name);
    const fs::path folder = work / ("case-" + std::to_string(++number));
    std::error_code error;
    fs::remove_all(folder, error);
    fs::create_directories(folder / "c");
    if (!write_file(folder / "c" / "PROGRAM.EXE", program)) check.fail("cannot write the program");
    const DosResult result = run_command(dosbox, folder / "c", "PROGRAM.EXE" + row.tail,
                                         folder / "home", folder / "dosbox.log");
    if (result.code() != 0) check.fail("return code " + std::to_string(result.code()));
    check.expect_bytes("what the program printed", result.console.value_or(Bytes()),
                       bytes_of(row.expected));
    all_passed = check.finish() && all_passed;
  }
  return all_passed ? 0 : 1;
}
