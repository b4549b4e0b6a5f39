#include "tests/platform/dos/dosbox_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "tests/support/byte_difference.h"
#include "tests/support/skips.h"

extern char** environ;

namespace dosbox_harness {

// --- Files and bytes ---------------------------------------------------------

bool read_file(const fs::path& path, Bytes& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool read_mz_stub(const fs::path& path, Bytes& stub) {
  if (read_file(path, stub) && stub.size() >= 2 && stub[0] == 'M' && stub[1] == 'Z') return true;
  std::fprintf(stderr, "cannot read an MZ stub from %s\n", path.string().c_str());
  return false;
}

bool write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string shown(const Bytes& bytes) {
  return korvanel::testing::escaped(korvanel::testing::byte_view(bytes));
}

Checker::Checker(std::string name) : name_(std::move(name)) {}

void Checker::fail(const std::string& what) {
  std::printf("FAIL %s: %s\n", name_.c_str(), what.c_str());
  passed_ = false;
}

void Checker::expect_bytes(const std::string& what, const Bytes& actual, const Bytes& expected) {
  if (actual == expected) return;
  // Console texts are short and read best whole; files show where they
  // first differ.
  constexpr size_t shown_whole = 512;
  if (actual.size() <= shown_whole && expected.size() <= shown_whole) {
    fail(what + "\n  expected: " + shown(expected) + "\n  actual:   " + shown(actual));
  } else {
    fail(what + ": " +
         korvanel::testing::byte_difference(korvanel::testing::byte_view(actual),
                                            korvanel::testing::byte_view(expected)));
  }
}

bool Checker::finish() {
  if (passed_) std::printf("ok   %s\n", name_.c_str());
  return passed_;
}

// --- Host processes ----------------------------------------------------------

std::vector<std::string> inherited_environment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
  return environment;
}

namespace {

// What wait_for needs to name a process it ends: the program as started, and
// the files that hold what it printed.
struct Started {
  std::string program;
  std::vector<fs::path> printed;
};
std::mutex started_lock;
std::map<pid_t, Started> started;

void remember(pid_t process, Started what) {
  const std::lock_guard<std::mutex> hold(started_lock);
  started[process] = std::move(what);
}

Started forget(pid_t process) {
  const std::lock_guard<std::mutex> hold(started_lock);
  const auto found = started.find(process);
  if (found == started.end()) return Started{"process " + std::to_string(process), {}};
  Started what = std::move(found->second);
  started.erase(found);
  return what;
}

// The "TIME LIMIT:" report of a program that was ended: its name and the tail
// of each of its output files.
void report_ended(const Started& what, std::chrono::milliseconds limit) {
  std::string report = "TIME LIMIT: " + what.program + " did not end within " +
                       std::to_string(limit.count()) + " ms and was ended.";
  constexpr size_t shown_tail = 400;
  for (const fs::path& file : what.printed) {
    Bytes bytes;
    if (!read_file(file, bytes)) continue;
    const bool cut = bytes.size() > shown_tail;
    if (cut) bytes.erase(bytes.begin(), bytes.end() - shown_tail);
    report += "\n  it printed (" + file.filename().string() + "): " + (cut ? "..." : "") +
              shown(bytes);
  }
  std::printf("%s\n", report.c_str());
  std::fflush(stdout);
}

}  // namespace

pid_t spawn(std::vector<std::string> arguments, std::vector<std::string> environment,
            const fs::path& folder, const fs::path& input, const fs::path& log,
            const fs::path& error_log) {
  Started what;
  for (const std::string& argument : arguments) {
    what.program += (what.program.empty() ? "" : " ") + argument;
  }
  what.printed = {log};
  if (!error_log.empty()) what.printed.push_back(error_log);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (error_log.empty()) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, error_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  pid_t process = -1;
  const int result = posix_spawn(&process, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) return -1;
  remember(process, std::move(what));
  return process;
}

int wait_for(pid_t process, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(process, &status, WNOHANG);
    if (ended == process) {
      forget(process);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (ended < 0 && errno != EINTR) {
      forget(process);
      return -1;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      // Asked to end first, a program writes out what it has buffered
      // (DOSBox the files of the DOS program, OUT.TXT among them); one that
      // does not end then is killed.
      kill(process, SIGTERM);
      const auto kill_at = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (waitpid(process, &status, WNOHANG) != process) {
        if (std::chrono::steady_clock::now() > kill_at) {
          kill(process, SIGKILL);
          waitpid(process, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      report_ended(forget(process), limit);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int run(std::vector<std::string> arguments, const fs::path& folder, const fs::path& input,
        const fs::path& log) {
  const pid_t process = spawn(std::move(arguments), inherited_environment(), folder, input, log);
  return process < 0 ? -1 : wait_for(process);
}

// --- DOSBox ------------------------------------------------------------------

bool can_run(const std::string& program, const char* package) {
  if (access(program.c_str(), X_OK) == 0) return true;
  std::fprintf(stderr, "SKIP: cannot run %s (install the %s package)\n", program.c_str(), package);
  return false;
}

int skip_status() {
  if (!korvanel::testing::skips_fail()) return 77;
  std::fprintf(stderr, "FAIL: under CI=true a test that cannot run is a failure\n");
  return 1;
}

bool skip_case(const std::string& name, const std::string& why) {
  std::printf("SKIP: %s: %s%s\n", name.c_str(), why.c_str(),
              korvanel::testing::skips_fail() ? " (a failure under CI=true)" : "");
  return !korvanel::testing::skips_fail();
}

Bytes batch_file(const std::string& command_line, const std::string& setup) {
  std::string text = "@ECHO OFF\r\n";
  if (!setup.empty()) text += setup + " > NUL\r\n";
  text += command_line + " > C:\\OUT.TXT\r\nSET RC=0\r\n";
  for (int code = 1; code <= 255; ++code) {
    text += "IF ERRORLEVEL " + std::to_string(code) + " SET RC=" + std::to_string(code) + "\r\n";
  }
  text += "ECHO %RC%> C:\\RC.TXT\r\nEXIT\r\n";
  return bytes_of(text);
}

pid_t start(const Dosbox& dosbox, const fs::path& drive, const fs::path& home, const fs::path& log,
            const fs::path& drive_d) {
  std::error_code error;
  fs::create_directories(home, error);
  std::vector<std::string> environment = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                          "HOME=" + home.string()};
  for (const std::string& variable : inherited_environment()) {
    if (variable.rfind("HOME=", 0) == 0 || variable.rfind("SDL_", 0) == 0) continue;
    environment.push_back(variable);
  }
  std::vector<std::string> arguments = {dosbox.program, "-conf", dosbox.conf, "-noconsole", "-c",
                                        "mount c \"" + drive.string() + "\""};
  if (!drive_d.empty()) {
    arguments.insert(arguments.end(), {"-c", "mount d \"" + drive_d.string() + "\""});
  }
  arguments.insert(arguments.end(), {"-c", "c:", "-c", "RUN.BAT"});
  const pid_t process = spawn(arguments, environment, drive, "/dev/null", log);
  if (process < 0) return process;
  // Named by the command that RUN.BAT runs (its line that redirects to
  // OUT.TXT), which prints into OUT.TXT; DOSBox's own output is the log.
  Bytes batch;
  std::string command = "RUN.BAT";
  if (read_file(drive / "RUN.BAT", batch)) {
    const std::string text(batch.begin(), batch.end());
    const size_t end = text.find(" > C:\\OUT.TXT");
    const size_t start = end == std::string::npos ? end : text.rfind('\n', end);
    if (start != std::string::npos) command = text.substr(start + 1, end - start - 1);
  }
  remember(process, Started{"DOSBox running \"" + command + "\"", {drive / "OUT.TXT", log}});
  return process;
}

int DosResult::code() const {
  if (!return_code) return -1;
  // ECHO writes the digits and CR LF; anything without a digit is no code.
  int value = -1;
  for (uint8_t byte : *return_code) {
    if (byte >= '0' && byte <= '9') value = (value < 0 ? 0 : value * 10) + (byte - '0');
  }
  return value;
}

DosResult read_back(const fs::path& drive) {
  DosResult result;
  Bytes bytes;
  if (read_file(drive / "OUT.TXT", bytes)) result.console = bytes;
  if (read_file(drive / "RC.TXT", bytes)) result.return_code = bytes;
  return result;
}

DosResult run_command(const Dosbox& dosbox, const fs::path& drive, const std::string& command_line,
                      const fs::path& home, const fs::path& log, const std::string& setup,
                      std::chrono::milliseconds limit) {
  // An earlier run's OUT.TXT or RC.TXT must not pass for this run's.
  remove_run_files(drive);
  if (!write_file(drive / "RUN.BAT", batch_file(command_line, setup))) return DosResult{};
  const pid_t process = start(dosbox, drive, home, log);
  if (process < 0) return DosResult{};
  wait_for(process, limit);
  return read_back(drive);
}

void remove_run_files(const fs::path& drive) {
  std::error_code error;
  for (const char* name : {"RUN.BAT", "OUT.TXT", "RC.TXT"}) fs::remove(drive / name, error);
}

}  // namespace dosbox_harness
