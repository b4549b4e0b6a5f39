// The harness's time limit: a program that hangs, on the host or in DOSBox,
// is ended when its limit is up, and the report names it and shows what it
// had printed; a program that ends in time is not reported.
//
// Usage: dosbox_harness_test WORK_DIR DOSBOX CONF
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "tests/platform/dos/dosbox_harness.h"

namespace {

using namespace dosbox_harness;
using Clock = std::chrono::steady_clock;

// What `action` writes to this process's standard output.
std::string printed_by(const fs::path& scratch, const std::function<void()>& action) {
  std::fflush(stdout);
  const int saved = dup(1);
  const int file = open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(file, 1);
  close(file);
  action();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  Bytes bytes;
  read_file(scratch, bytes);
  return std::string(bytes.begin(), bytes.end());
}

void expect_contains(Checker& check, const std::string& what, const std::string& text,
                     const std::string& part) {
  if (text.find(part) == std::string::npos) {
    check.fail(what + " does not hold \"" + part + "\": " + shown(bytes_of(text)));
  }
}

// One host program run under the harness with `limit`.
struct HostCase {
  const char* name;
  std::string script;  // for /bin/sh -c
  std::chrono::milliseconds limit;
  int code;                            // what wait_for returns
  std::vector<std::string> reported;   // in the report; none: no report at all
};

bool host_case(const HostCase& row, const fs::path& folder) {
  Checker check(row.name);
  fs::create_directories(folder);
  pid_t process = -1;
  int code = 0;
  const auto began = Clock::now();
  const std::string report = printed_by(folder / "report.txt", [&] {
    process = spawn({"/bin/sh", "-c", row.script}, inherited_environment(), folder, "/dev/null",
                    folder / "printed.txt");
    code = process < 0 ? -2 : wait_for(process, row.limit);
  });
  const auto took = Clock::now() - began;
  if (process < 0) check.fail("/bin/sh could not be started");
  if (code != row.code) check.fail("wait_for returned " + std::to_string(code));
  if (took > row.limit + std::chrono::seconds(10)) check.fail("the wait outlasted its limit");
  if (process > 0 && (kill(process, 0) == 0 || errno != ESRCH)) check.fail("the program runs on");
  if (row.reported.empty() && !report.empty()) check.fail("a report: " + report);
  for (const std::string& part : row.reported) expect_contains(check, "the report", report, part);
  return check.finish();
}

// A command that waits for a key for ever in DOSBox (no key ever comes).
bool dosbox_case(const Dosbox& dosbox, const fs::path& folder) {
  Checker check("a program that hangs in DOSBox is ended and named");
  const fs::path drive = folder / "c";
  fs::create_directories(drive);
  DosResult result;
  const std::string report = printed_by(folder / "report.txt", [&] {
    result = run_command(dosbox, drive, "PAUSE", folder / "home", folder / "dosbox.log", "",
                         std::chrono::seconds(5));
  });
  if (result.code() != -1) check.fail("a return code was recorded: " + std::to_string(result.code()));
  expect_contains(check, "the report", report,
                  "TIME LIMIT: DOSBox running \"PAUSE\" did not end within 5000 ms and was ended.");
  expect_contains(check, "the report", report, "it printed (OUT.TXT): Press any key");
  return check.finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s WORK_DIR DOSBOX CONF\n", argv[0]);
    return 2;
  }
  const fs::path work = argv[1];
  std::error_code error;
  fs::remove_all(work, error);

  const HostCase host_cases[] = {
      {"a host program that hangs is ended and named",
       "echo waiting for ever; exec sleep 600", std::chrono::seconds(1), -1,
       {"TIME LIMIT: /bin/sh -c echo waiting for ever; exec sleep 600 did not end within 1000 ms "
        "and was ended.",
        "it printed (printed.txt): waiting for ever\\x0A"}},
      // Only the last few hundred bytes of a long output are shown.
      {"a long output is shown by its end",
       "i=0; while [ $i -lt 200 ]; do echo line $i; i=$((i + 1)); done; exec sleep 600",
       std::chrono::seconds(1), -1, {"it printed (printed.txt): ...", "line 199\\x0A"}},
      {"a program that ends in time is not reported", "echo done; exit 3",
       std::chrono::seconds(20), 3, {}},
  };
  bool all_passed = true;
  int number = 0;
  for (const HostCase& row : host_cases) {
    all_passed = host_case(row, work / ("host-" + std::to_string(++number))) && all_passed;
  }

  const Dosbox dosbox{argv[2], argv[3]};
  if (can_run(dosbox.program)) {
    all_passed = dosbox_case(dosbox, work / "dosbox") && all_passed;
  } else if (!skip_case("a program that hangs in DOSBox is ended and named", "no DOSBox")) {
    all_passed = false;
  }
  return all_passed ? 0 : 1;
}
