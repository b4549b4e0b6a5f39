// The Patcher: the program at the front of every patch executable.
#ifndef KORVANEL_PATCHER_PATCHER_H
#define KORVANEL_PATCHER_PATCHER_H

#include <stdint.h>

#include "format/locator.h"
#include "platform/files.h"

namespace korvanel::patcher {

// What a run ended with, for a caller that shows it in a form of its own (the
// page); the console text says the same.
struct Result {
  bool patched;              // the success text was printed
  uint32_t records_written;  // records the apply pass wrote; 0 unless patched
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

// The tests a run makes of its own file before it opens a target, for a
// caller that asks whether a file is a patch executable (the page, to sort a
// dropped file): its trailer is found and passes, and the stream it gives
// lies in the file and begins with the IPS header. `own` holds `file_size`
// bytes; `layout` receives where its pieces lie. Prints nothing.
bool find_patch(os::Handle own, uint32_t file_size, format::PatchLayout& layout);

}  // namespace korvanel::patcher

#endif  // KORVANEL_PATCHER_PATCHER_H
