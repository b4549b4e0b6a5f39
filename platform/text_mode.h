// The DOS text-mode rules for a console, which the DOS and Windows makers
// both follow: "\n" goes out as CR LF, and a Ctrl-Z ends the input. Written
// once here; each platform passes its own write.
#ifndef KORVANEL_PLATFORM_TEXT_MODE_H
#define KORVANEL_PLATFORM_TEXT_MODE_H

#include <stdint.h>

namespace korvanel::os {

// Writes the NUL-terminated `text` through `write(bytes, count)`, each "\n"
// as CR LF: the runs between line ends with one write each.
template <typename Write>
inline void write_in_text_mode(const char* text, Write write) {
  for (;;) {
    uint16_t length = 0;
    while (text[length] != '\0' && text[length] != '\n') ++length;
    write(text, length);
    if (text[length] == '\0') return;
    write("\r\n", 2);
    text += length + 1;
  }
}

// Of the `count` bytes of input just read into `bytes`, how many come before
// a Ctrl-Z (0x1A), which ends text input. `ended` is set when one is there;
// every later read is then to deliver nothing.
inline uint16_t before_end_of_text(const void* bytes, uint32_t count, bool& ended) {
  const char* const text = static_cast<const char*>(bytes);
  uint16_t kept = 0;
  while (kept < count && text[kept] != 0x1A) ++kept;
  ended = kept < count;
  return kept;
}

}  // namespace korvanel::os

#endif  // KORVANEL_PLATFORM_TEXT_MODE_H
