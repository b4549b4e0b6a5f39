#include "tests/platform/win32/wine_harness.h"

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

}  // namespace

bool prepare(const Wine& wine) {
  std::error_code error;
  fs::create_directories(wine.prefix / "home", error);
  const fs::path log = wine.prefix.parent_path() / "wine-prepare.log";
  const pid_t boot = dosbox_harness::spawn({wine.program, "wineboot", "--init"}, environment(wine),
                                           wine.prefix.parent_path(), "/dev/null", log);
  if (boot < 0 || dosbox_harness::wait_for(boot) != 0) {
    std::fprintf(stderr, "SKIP: %s cannot run (see %s)\n", wine.program.c_str(),
                 log.c_str());
    return false;
  }
  if (!run_server(wine, "-w")) return true;
  // A wine server that ends a few seconds after its last program can end just
  // as the next one connects, which then fails with no output at all ("wine
  // client error: recvmsg: Connection reset by peer"). So one server stays for
  // the whole test; end_session stops it.
  run_server(wine, "-p");
  return true;
}

void end_session(const Wine& wine) { run_server(wine, "-k"); }

pid_t start(const Wine& wine, const fs::path& folder, const std::string& program,
            const std::vector<std::string>& arguments, const fs::path& input,
            const fs::path& output, const fs::path& log) {
  std::vector<std::string> command = {wine.program, program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return dosbox_harness::spawn(command, environment(wine), folder, input, output, log);
}

}  // namespace wine_harness
