// What DOS tells a korvanel program about itself when it starts it.
#ifndef KORVANEL_PLATFORM_DOS_PROGRAM_H
#define KORVANEL_PLATFORM_DOS_PROGRAM_H

#include <stdint.h>

// Set by the start code (start.S) before any C++ code runs.
extern "C" uint16_t korvanel_psp_segment;            // the program segment prefix
extern "C" uint16_t korvanel_record_buffer_segment;  // the record buffer's 64 KiB
// The program's path, in korvanel_program_path_text, or null.
extern "C" const char* korvanel_program_path;
// The number of arguments in the command tail, and the first one.
extern "C" uint16_t korvanel_argument_count;
extern "C" char korvanel_first_argument[128];

namespace korvanel::dos {

// The full path of the running program as DOS recorded it behind the
// environment strings (DOS 3.0 and later), for instance "C:\SUB\PATCH.EXE".
// Null when DOS recorded none or it does not fit the start code's 128-byte
// copy, NUL among them.
inline const char* program_path() { return korvanel_program_path; }

// The first argument of the program's command tail (the text behind the
// program's name in the PSP, up to its CR: `PATCH.EXE C:\GAMES\TOOL.EXE`
// gives "C:\GAMES\TOOL.EXE"), NUL-terminated; arguments are separated by
// blanks and tabs. `count` receives the number of arguments. Null when there
// is none.
inline const char* first_argument(uint32_t& count) {
  count = korvanel_argument_count;
  return count != 0 ? korvanel_first_argument : nullptr;
}

}  // namespace korvanel::dos

#endif  // KORVANEL_PLATFORM_DOS_PROGRAM_H
