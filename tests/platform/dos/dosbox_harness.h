// What the two DOS test programs (the DOS Patcher test and the DOS maker
// test) share: whole-file reads and writes, a readable display of bytes, a
// checker that reports one case, host processes run with a time limit, and
// DOSBox started headless on a folder mounted as drive C: to run one command
// line from a batch file, with the command's console output and return code
// read back from the folder afterwards.
#ifndef KORVANEL_TESTS_DOS_DOSBOX_HARNESS_H
#define KORVANEL_TESTS_DOS_DOSBOX_HARNESS_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dosbox_harness {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// --- Files and bytes ---------------------------------------------------------

bool read_file(const fs::path& path, Bytes& bytes);
bool write_file(const fs::path& path, const Bytes& bytes);
Bytes bytes_of(const std::string& text);
// Reads the stub a harness is given, which begins with "MZ"; false, after a
// line on standard error, when it cannot.
bool read_mz_stub(const fs::path& path, Bytes& stub);

// The bytes as text: printable ASCII as it is, every other byte (and the
// backslash) as \xHH, so that CR, LF and NUL show.
std::string shown(const Bytes& bytes);

// Reports one case: a "FAIL name: what" line for each failure, and
// "ok   name" at the end when there was none.
class Checker {
 public:
  explicit Checker(std::string name);
  void fail(const std::string& what);
  void expect_bytes(const std::string& what, const Bytes& actual, const Bytes& expected);
  // Prints the ok line when nothing failed; returns whether nothing did.
  bool finish();

 private:
  std::string name_;
  bool passed_ = true;
};

// --- Host processes ----------------------------------------------------------

// This process's environment, one "NAME=value" a string.
std::vector<std::string> inherited_environment();

// Starts `arguments` (argument 0 the program's path) in `folder` with standard
// input from `input` and standard output into `log`, standard error too unless
// `error_log` names a file of its own, with the environment `environment`.
// Returns the process, or -1 when it could not be started.
pid_t spawn(std::vector<std::string> arguments, std::vector<std::string> environment,
            const fs::path& folder, const fs::path& input, const fs::path& log,
            const fs::path& error_log = {});

// How long wait_for lets a program run before it ends it.
inline constexpr std::chrono::milliseconds time_limit = std::chrono::minutes(1);

// Waits for a process that spawn() or start() started to end and returns its
// exit status, or -1 when it did not exit normally. A program that hangs (a
// Patcher that hangs in DOSBox keeps DOSBox running for ever) is ended
// `limit` after the wait began, -1 returned, and a "TIME LIMIT:" line on
// standard output names the program (for DOSBox, the command line of its
// RUN.BAT) and shows what it had printed: its output files, each cut to its
// last few hundred bytes.
int wait_for(pid_t process, std::chrono::milliseconds limit = time_limit);

// spawn() with this process's environment, then wait_for(): the exit status,
// or -1 when the program could not be started or did not exit normally.
int run(std::vector<std::string> arguments, const fs::path& folder, const fs::path& input,
        const fs::path& log);

// --- DOSBox ------------------------------------------------------------------

struct Dosbox {
  std::string program;  // the dosbox program
  std::string conf;     // its configuration (tests/platform/dos/dosbox.conf)
};

// Whether `program` can be run; when not, says so on standard error as a
// skip naming the Debian `package` that brings it, for the caller to exit
// with skip_status().
bool can_run(const std::string& program, const char* package = "dosbox");

// The exit status of a test whose emulator cannot run, after it said why:
// 77, which ctest counts as a skip, or under CI (CI=true) 1, a failure.
int skip_status();

// Reports one case that cannot run here with a "SKIP: name: why" line.
// Returns whether that passes: not under CI, where it is a failure.
bool skip_case(const std::string& name, const std::string& why);

// The batch file RUN.BAT that DOSBox runs: runs `setup` when given (a
// command whose output is not kept, such as "VER SET 7 10", which makes
// DOSBox report that DOS version), starts `command_line` (its last line,
// when it has several: "CD SUB\r\nPATCH.EXE") with its standard output
// redirected to C:\OUT.TXT, records the return code in C:\RC.TXT
// (ERRORLEVEL n is true for codes >= n, so the last true line names the exact
// code) and leaves DOSBox.
Bytes batch_file(const std::string& command_line, const std::string& setup = "");

// Starts DOSBox on `drive` (mounted as C: and made the current drive) to run
// the RUN.BAT already written there. No window, no sound device, and the home
// folder `home` (created when missing), so that DOSBox leaves the user's home
// alone; DOSBox's own output goes into `log`. When `drive_d` is given, that
// folder is mounted as D: too. Returns the process for wait_for(), or -1 when
// DOSBox could not be started.
pid_t start(const Dosbox& dosbox, const fs::path& drive, const fs::path& home, const fs::path& log,
            const fs::path& drive_d = {});

// What a run of RUN.BAT left on its drive.
struct DosResult {
  std::optional<Bytes> console;      // OUT.TXT, when it was written
  std::optional<Bytes> return_code;  // RC.TXT as written: the code, CR LF
  // The return code as a number, or -1 when none was recorded (DOSBox did not
  // run the batch file to its end).
  int code() const;
};

DosResult read_back(const fs::path& drive);

// Writes RUN.BAT for `command_line` (and `setup`, as batch_file() does) on
// `drive`, runs DOSBox to its end (or to `limit`) and reads back what the
// run left. A run whose batch file cannot be written, or whose DOSBox cannot
// start, leaves nothing.
DosResult run_command(const Dosbox& dosbox, const fs::path& drive, const std::string& command_line,
                      const fs::path& home, const fs::path& log, const std::string& setup = "",
                      std::chrono::milliseconds limit = time_limit);

// Takes RUN.BAT, OUT.TXT and RC.TXT off `drive`, for a test that checks
// which files the DOS program left there.
void remove_run_files(const fs::path& drive);

}  // namespace dosbox_harness

#endif
