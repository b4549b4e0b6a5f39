// The Patcher: the program at the front of every patch executable.
#ifndef KORVANEL_PATCHER_PATCHER_H
#define KORVANEL_PATCHER_PATCHER_H

#include <stdint.h>

#include "platform/files.h"

namespace korvanel::patcher {

// The step that ended a run, for a caller that words the outcome itself (the
// page chooses its sentences by it, never by the console's texts). Each value
// goes with one console text, printed where the run stopped.
enum class Failure : uint8_t {
  none,             // the run patched the target: the success text
  seek,             // a seek in the patch executable or the target failed
  invalid_patch,    // the trailer, the stream or a record of the patch is damaged
  write,            // a write, the growth, the flush or the target's close failed
  load,             // the patch executable itself could not be opened
  not_found,        // the target could not be opened for reading and writing
  already_patched,  // a guarded patch found the result it makes: nothing written
  wrong_file,       // a guarded patch found a file it was not made for: nothing written
};

// What a run ended with, for a caller that shows it in a form of its own (the
// page); the console text says the same.
struct Result {
  bool patched;              // the success text was printed
  uint32_t records_written;  // records the apply pass wrote; 0 unless patched
  Failure failure;           // what ended the run; none exactly when patched
};

// One whole run: opens the patch executable at `own_path` (argument 0), tests
// its trailer and IPS header, shows the author's information line, opens the
// target the trailer names in the current directory, checks the whole stream,
// lengthens the target as far as the records reach and then applies them, and
// reports the outcome on the console. Both files are closed again, the own
// file first, before success is reported: a target whose close fails is
// reported as a write error, as a failed write is. The program's return code
// is 0 on every path, so a stub's caller exits with 0 whatever the result.
Result run(const char* own_path);

// The two tests a run makes of its own file before it opens a target, for a
// caller that asks whether a file is a patch executable (the page, to sort a
// dropped file). `own` holds `file_size` bytes. Each returns true when the
// file passes, and prints nothing.
//
// find_trailer reads the trailer and sets `behind` to the bytes that follow
// it (a signed file's padding and certificate table; 0 when unsigned).
bool find_trailer(os::Handle own, uint32_t file_size, uint32_t& behind);
// find_stream, after find_trailer, tests that the stream the trailer gives
// lies in the file and begins with the IPS header.
bool find_stream(os::Handle own, uint32_t file_size, uint32_t behind);

}  // namespace korvanel::patcher

#endif  // KORVANEL_PATCHER_PATCHER_H
