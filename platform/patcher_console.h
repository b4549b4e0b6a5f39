// The Patcher's console: '$'-terminated texts and single characters, the two
// DOS output services the Patcher was designed around. Bytes go out unchanged;
// the texts carry their own CR LF.
#ifndef KORVANEL_PLATFORM_PATCHER_CONSOLE_H
#define KORVANEL_PLATFORM_PATCHER_CONSOLE_H

#include <stdint.h>

namespace korvanel::os {

// Writes the bytes in front of the first '$' of `text` to standard output,
// unchanged (DOS function 09h).
void print_string(const char* text);

// Writes one byte to standard output (DOS function 02h).
void print_character(char character);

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
