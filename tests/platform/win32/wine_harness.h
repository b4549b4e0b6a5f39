// Windows programs run headless under wine for the tests: a private prefix
// and home in the build tree, and DLL overrides so that wine never hands a
// DOS-only file to its DOS emulator, never offers Mono or Gecko and never
// writes menu entries. Output goes into files, never pipes: wine's service
// processes inherit the first program's handles and would hold a pipe open.
#ifndef KORVANEL_TESTS_PLATFORM_WIN32_WINE_HARNESS_H
#define KORVANEL_TESTS_PLATFORM_WIN32_WINE_HARNESS_H

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace wine_harness {

namespace fs = std::filesystem;

struct Wine {
  std::string program;  // the wine program
  fs::path prefix;      // WINEPREFIX, made on the first run; tests share it
};

// The environment wine runs the tests' programs in.
std::vector<std::string> environment(const Wine& wine);

// Makes the prefix unless a test did already (the first start of wine takes
// seconds), waiting meanwhile for any other test that is making it, and
// starts the wine server that serves every program of the tests that share
// the prefix, unless one runs. False when wine cannot run; it says so on
// standard error as a skip.
bool prepare(const Wine& wine);

// Ends this test's session, and stops the server when no other test that
// shares the prefix is in one.
void end_session(const Wine& wine);

// Calls end_session when it goes out of scope, on every way out of a test
// that runs under wine (`active`).
struct Session {
  const Wine& wine;
  bool active;
  ~Session() {
    if (active) end_session(wine);
  }
};

// Starts `program` (a path relative to `folder`, which is the current
// directory) under wine, with standard input from `input`, standard output
// into `output` and wine's own messages into `log`. Returns the process, or
// -1 when it could not be started; dosbox_harness::wait_for gives the
// program's exit code.
pid_t start(const Wine& wine, const fs::path& folder, const std::string& program,
            const std::vector<std::string>& arguments, const fs::path& input,
            const fs::path& output, const fs::path& log);

}  // namespace wine_harness

#endif  // KORVANEL_TESTS_PLATFORM_WIN32_WINE_HARNESS_H
