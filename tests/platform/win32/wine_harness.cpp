#include "tests/platform/win32/wine_harness.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tests/platform/dos/dosbox_harness.h"

namespace wine_harness {

std::vector<std::string> environment(const Wine& wine) {
  std::vector<std::string> variables;
  for (const std::string& variable : dosbox_harness::inherited_environment()) {
    // No X server: console programs need none, and wine must not look for one.
    if (variable.rfind("DISPLAY=", 0) == 0 || variable.rfind("WINE", 0) == 0 ||
        variable.rfind("HOME=", 0) == 0 || variable.rfind("LC_ALL=", 0) == 0 ||
        variable.rfind("WAYLAND_DISPLAY=", 0) == 0) {
      continue;
    }
    variables.push_back(variable);
  }
  variables.push_back("WINEPREFIX=" + wine.prefix.string());
  // A 32-bit prefix is made in half the time of a 64-bit one, and runs the
  // 32-bit programs all the same.
  variables.push_back("WINEARCH=win32");
  variables.push_back("HOME=" + (wine.prefix / "home").string());
  variables.push_back("WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d;winevdm.exe=d");
  variables.push_back("WINEDEBUG=-all");
  // Unix names are UTF-8: wine turns them into Windows names, and the
  // programs' command lines, by the locale's character set.
  variables.push_back("LC_ALL=C.UTF-8");
  return variables;
}

namespace {

// Runs wineserver with `option` and waits for it (a persistent server goes
// into the background, so that wait is short).
bool run_server(const Wine& wine, const char* option) {
  const fs::path server = fs::path(wine.program).parent_path() / "wineserver";
  const pid_t process =
      dosbox_harness::spawn({server.string(), option}, environment(wine), wine.prefix.parent_path(),
                            "/dev/null", wine.prefix.parent_path() / "wine-server.log");
  return process >= 0 && dosbox_harness::wait_for(process) >= 0;
}

// The tests of one build tree share one prefix (each is over 500 MB) and,
// while any of them runs, one persistent wine server. A lock file beside the
// prefix orders them: the prefix is made under an exclusive lock, each test
// holds a shared lock for as long as it runs programs, and the last to end,
// the one that then gets the exclusive lock, stops the server.
int session_lock = -1;  // the shared lock of this process's session

fs::path lock_path(const Wine& wine) { return wine.prefix.string() + ".lock"; }

// The prefix is complete once this file exists: wineboot ran to its end.
fs::path made_path(const Wine& wine) { return wine.prefix.string() + ".made"; }

bool lock(int descriptor, int operation) {
  while (flock(descriptor, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Makes the prefix unless an earlier test did. Called with the exclusive
// lock held, so that no wine program of another test runs meanwhile.
bool make_prefix(const Wine& wine) {
  if (fs::exists(made_path(wine))) return true;
  std::error_code error;
  fs::create_directories(wine.prefix / "home", error);
  const fs::path log = wine.prefix.parent_path() / "wine-prepare.log";
  const pid_t boot = dosbox_harness::spawn({wine.program, "wineboot", "--init"}, environment(wine),
                                           wine.prefix.parent_path(), "/dev/null", log);
  // Making a prefix is wine's slowest start (tens of seconds on a busy
  // machine), so it alone gets more than the programs' minute.
  if (boot < 0 || dosbox_harness::wait_for(boot, std::chrono::minutes(5)) != 0) {
    std::fprintf(stderr, "SKIP: %s cannot run (see %s)\n", wine.program.c_str(), log.c_str());
    return false;
  }
  // Wine's service processes finish setting the prefix up after wineboot
  // ends; the server ends when they do.
  run_server(wine, "-w");
  return dosbox_harness::write_file(made_path(wine), {});
}

}  // namespace

bool prepare(const Wine& wine) {
  const int descriptor = open(lock_path(wine).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    std::fprintf(stderr, "SKIP: cannot open %s\n", lock_path(wine).c_str());
    return false;
  }
  if (!lock(descriptor, LOCK_EX) || !make_prefix(wine) || !lock(descriptor, LOCK_SH)) {
    close(descriptor);
    return false;
  }
  session_lock = descriptor;
  // A wine server that ends a few seconds after its last program can end just
  // as the next one connects, which then fails with no output at all ("wine
  // client error: recvmsg: Connection reset by peer"). So one server stays
  // while any test runs; end_session stops it after the last. When one is
  // running already, this start ends at once and that one serves.
  run_server(wine, "-p");
  return true;
}

void end_session(const Wine& wine) {
  if (session_lock < 0) return;
  // Back to no lock, then the exclusive one only if no other test holds its
  // shared lock: a test that starts later waits, and then starts a server.
  flock(session_lock, LOCK_UN);
  if (flock(session_lock, LOCK_EX | LOCK_NB) == 0) run_server(wine, "-k");
  close(session_lock);
  session_lock = -1;
}

pid_t start(const Wine& wine, const fs::path& folder, const std::string& program,
            const std::vector<std::string>& arguments, const fs::path& input,
            const fs::path& output, const fs::path& log) {
  std::vector<std::string> command = {wine.program, program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return dosbox_harness::spawn(command, environment(wine), folder, input, output, log);
}

}  // namespace wine_harness
