// The Patcher: the program at the front of every patch executable.
#ifndef KORVANEL_PATCHER_PATCHER_H
#define KORVANEL_PATCHER_PATCHER_H

#include <stdint.h>

#include "format/locator.h"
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
  read,             // the target could not be read while a guarded patch checked it
  too_many_arguments,  // the Patcher was given more than one file to patch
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
// target, checks the whole stream,
// lengthens the target as far as the records reach and then applies them, and
// reports the outcome on the console. Both files are closed again, the own
// file first, before success is reported: a target whose close fails is
// reported as a write error, as a failed write is. The program's return code
// is 0 on every path, so a stub's caller exits with 0 whatever the result.
//
// `arguments` counts the arguments behind the program's own on its command
// line, and `given_path` is the first of them (null when there is none). With
// none, the target is the file the trailer names in the current directory;
// with one, the file at `given_path`, which the texts then name as given;
// with more, the run prints an error after the banner and opens nothing. A
// target that is the patch executable itself, however it is named, is not
// opened and is reported as not found.
Result run(const char* own_path, uint32_t arguments = 0, const char* given_path = nullptr);

// The tests a run makes of its own file before it opens a target, for a
// caller that asks whether a file is a patch executable (the page, to sort a
// dropped file): its trailer is found and passes, and the stream it gives
// lies in the file and begins with the IPS header. `own` holds `file_size`
// bytes; `layout` receives where its pieces lie. Prints nothing.
bool find_patch(os::Handle own, uint32_t file_size, format::PatchLayout& layout);

}  // namespace korvanel::patcher

#endif  // KORVANEL_PATCHER_PATCHER_H
