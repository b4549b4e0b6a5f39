// The Windows rules for splitting a command line into arguments. Plain logic,
// with no call into Windows, so that the tests run it on any system.
#ifndef KORVANEL_PLATFORM_WIN32_COMMAND_LINE_H
#define KORVANEL_PLATFORM_WIN32_COMMAND_LINE_H

#include <stdint.h>

namespace korvanel::win32 {

// Splits `line` into NUL-terminated arguments written one after another to
// `split` (room for the line's length plus one), and returns how many there
// are. Argument 0, the program, ends at the first blank, or at the closing
// quote when it begins with one, and has no escapes (as CommandLineToArgvW
// reads it; a C runtime would go on to the next blank after the quote). In
// every later argument a quote starts or ends a quoted part, where blanks
// are part of the argument; 2n backslashes before a quote are n backslashes,
// 2n + 1 are n and a literal quote; inside a quoted part two quotes are one
// literal quote; other backslashes are themselves.
uint32_t split_command_line(const wchar_t* line, wchar_t* split);

}  // namespace korvanel::win32

#endif  // KORVANEL_PLATFORM_WIN32_COMMAND_LINE_H
