// An in-memory implementation of the OS seam for tests: files are byte
// vectors in a table, the console is a string, standard input is a string,
// and any call can be made to fail or fall short on its Nth use.
#ifndef KORVANEL_TESTS_FAKE_FAKE_PLATFORM_H
#define KORVANEL_TESTS_FAKE_FAKE_PLATFORM_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace korvanel::fake {

using Bytes = std::vector<uint8_t>;

struct File {
  Bytes bytes;
  bool writable = true;
  // The file holds this many zero bytes behind the first `zeros_at` bytes of
  // `bytes` (in front of them all by default), which take no memory: a
  // sparse file of several GiB. Such a file keeps its length: a write is
  // refused unless it lies wholly in front of the zeros, and so is a
  // truncation.
  uint64_t zeros = 0;
  size_t zeros_at = 0;
  // Bytes that stand among those zeros instead, by their position in the
  // file: a sparse file with a byte changed far from both ends.
  std::map<uint64_t, uint8_t> among_zeros = {};
};

// The seam's calls that can be made to fail.
enum class Call {
  open,           // open_existing, open_own_file, open_target
  seek,
  read,           // read and read_into_record_buffer
  write,          // write and write_from_record_buffer
  flush,
  read_input,
  create_output,
  finish_output,
  truncate,
  close,          // close: the handle is closed, and the close reports failure
};

enum class Fault {
  fail,        // the call reports failure
  short_count, // the call succeeds with half the bytes asked for
};

struct World {
  std::map<std::string, File> files;
  // Other names of files, as links give them: a name here opens the file
  // that its value names.
  std::map<std::string, std::string> links;
  std::string console;  // every byte written to standard output
  std::string input;    // what standard input delivers
  // What standard input delivers after it has reported its end once, as a
  // terminal does when Ctrl-D is followed by more typing.
  std::string input_after_end;
  // Run at every read of standard input, before it delivers: a change of the
  // files while the maker waits for an answer.
  std::function<void()> while_reading_input;
  // One line per open and close, in order: "open NAME", "close NAME".
  std::vector<std::string> log;
  // The byte count of every write request, in order, per file name.
  std::map<std::string, std::vector<uint32_t>> write_sizes;
  // The byte count of every read request, per file name.
  std::map<std::string, std::vector<uint32_t>> read_sizes;
  // The length asked for by every truncate request, per file name.
  std::map<std::string, std::vector<uint32_t>> truncations;
  // Spellings of the current directory (a path of an output name is its
  // directory, '/' and its name): a name with no '/' is in it too.
  std::vector<std::string> current_directory_spellings;
  // No file grows past this many bytes: a write that would cross it writes
  // the bytes below it and reports the shorter count, as under a file-size
  // limit or on a full disk.
  uint64_t file_size_limit = UINT64_MAX;
  // The bytes of the maker's guard window (a multiple of 8): small enough by
  // default that a test's records span several windows.
  uint32_t guard_window_size = 16;
};

// Forgets every file, handle, fault and byte of console output.
void reset();
World& world();

// Makes the `nth` (1-based) use of `call` from now on misbehave as `fault`.
void inject(Call call, int nth, Fault fault = Fault::fail);

// How many handles are open now.
int open_handles();

Bytes bytes_of(const std::string& text);

}  // namespace korvanel::fake

#endif  // KORVANEL_TESTS_FAKE_FAKE_PLATFORM_H
