// The Patcher's console: '$'-terminated texts and single characters, the two
// DOS output services the Patcher was designed around, and the path the user
// named. The texts are bytes of code page 437 (the Patcher's own texts are
// ASCII; the trailer's fields are stored in that code page), which each
// platform shows as their characters: DOS as they are, Linux in UTF-8,
// Windows as Unicode characters in a console window. The texts carry their
// own CR LF.
#ifndef KORVANEL_PLATFORM_PATCHER_CONSOLE_H
#define KORVANEL_PLATFORM_PATCHER_CONSOLE_H

#include <stdint.h>

namespace korvanel::os {

// Writes the code page 437 bytes in front of the first '$' of `text` to
// standard output as this platform shows them (DOS function 09h).
void print_string(const char* text);

// Writes one ASCII character to standard output (DOS function 02h).
void print_character(char character);

// Writes the NUL-terminated path `path`, as the user gave it on the
// command line, to standard output in this system's spelling of names: its
// bytes on DOS and Linux, its characters on Windows. A '$' in it is printed.
void print_path(const char* path);

// The number of bytes in front of the first '$' of `text`: what
// print_string writes, for the platforms that write it with a call of their
// own.
inline uint32_t length_before_dollar(const char* text) {
  uint32_t length = 0;
  while (text[length] != '$') ++length;
  return length;
}

}  // namespace korvanel::os

#endif  // KORVANEL_PLATFORM_PATCHER_CONSOLE_H
