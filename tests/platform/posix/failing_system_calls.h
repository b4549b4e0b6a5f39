// A third implementation of the system-call seam (platform/posix/
// system_calls.h) for tests of the real POSIX layers in-process: every call
// goes to the C library's implementation, except the one a test marks, which
// fails with an error number, moves fewer bytes than asked, or is
// interrupted once (EINTR). Each call is logged with the file it concerns.
//
// Standard input and standard output are the test's: reads of descriptor 0
// take from `input` given to `reset`, writes to descriptor 1 go to
// `console()`, so a run's texts can be compared and its replies given.
#ifndef KORVANEL_TESTS_PLATFORM_POSIX_FAILING_SYSTEM_CALLS_H
#define KORVANEL_TESTS_PLATFORM_POSIX_FAILING_SYSTEM_CALLS_H

#include <cstdint>
#include <string>
#include <vector>

namespace korvanel::failing {

// The calls that can be marked: those that open, move or write out file
// data, and those that give the maker's output its name.
enum class Call {
  openat,
  read,
  write,
  pread64,
  pwrite64,
  fsync,
  fdatasync,
  start_writeback,
  ftruncate,
  fchmod,
  close,
  rename,
  linkat,
  other,  // any other call of the seam: logged, never marked
};

enum class Effect {
  fail,        // the call is not made and returns -error; a close is made first
  short_count, // a transfer of more than one byte moves half of it (rounded down)
  interrupt,   // the call is not made and returns -EINTR; a close is made first
  raise_first, // the signal numbered `error` is raised, then the call is made
};

// The `nth` call (1-based) of `call` on a file whose path contains `file`
// misbehaves as `effect`. The file of a call on a descriptor is the path it
// was opened by (marked by `unnamed_mark` for a file opened with no name, by
// `directory_mark` for a directory); of a rename or a link, both paths, the
// file a link is made from by the path of the descriptor it stands for.
struct Fault {
  Call call;
  std::string file;
  int nth;
  Effect effect;
  long error = 5;  // EIO
};

inline const char unnamed_mark[] = "(unnamed file)";
inline const char directory_mark[] = "(directory)";

struct Entry {
  Call call;
  std::string file;  // "(standard input)" and "(standard output)" for the test's
  int64_t at;        // the position of a pread64 or pwrite64, else -1
  uint64_t count;    // the bytes asked for by a transfer
  bool zeros;        // a write of zeros only
  size_t console_length;  // what the console held when the call was made
};

// Forgets every fault, the log, the console and what was left of the input.
void reset(const std::string& input = "");

// Marks one more call to misbehave.
void arm(const Fault& fault);

// Whether every marked call was reached.
bool all_fired();

const std::vector<Entry>& log();
const std::string& console();

// The number of calls of `call` on files whose path contains `file` in
// `calls` (a log).
int count(const std::vector<Entry>& calls, Call call, const std::string& file);

// The index in `calls` of the `nth` such call.
size_t position(const std::vector<Entry>& calls, Call call, const std::string& file, int nth);

}  // namespace korvanel::failing

#endif  // KORVANEL_TESTS_PLATFORM_POSIX_FAILING_SYSTEM_CALLS_H
