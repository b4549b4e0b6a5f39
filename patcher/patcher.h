// The Patcher: the program at the front of every patch executable.
#ifndef KORVANEL_PATCHER_PATCHER_H
#define KORVANEL_PATCHER_PATCHER_H

namespace korvanel::patcher {

// One whole run: opens the patch executable at `own_path` (argument 0), tests
// its trailer and IPS header, shows the author's information line, opens the
// target the trailer names in the current directory, checks the whole stream,
// lengthens the target as far as the records reach and then applies them, and
// reports the outcome on the console. Both files are closed again, the own
// file first, before success is reported: a target whose close fails is
// reported as a write error, as a failed write is. Failures are reported
// only on the console: the program's return code is 0 on every path, so the
// caller exits with 0.
void run(const char* own_path);

}  // namespace korvanel::patcher

#endif  // KORVANEL_PATCHER_PATCHER_H
