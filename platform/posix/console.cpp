// Console services over the standard descriptors. Nothing is buffered, so
// every text is on its way as soon as the call returns (a text of the
// Patcher's, converted in pieces, as soon as its last piece is).
#include "format/code_page_437.h"
#include "platform/maker_services.h"
#include "platform/patcher_console.h"
#include "platform/posix/retry.h"
#include "platform/posix/system_calls.h"

namespace korvanel::os {
namespace {

constexpr int standard_input = 0;
constexpr int standard_output = 1;

void write_out(const char* text, size_t length) {
  while (length > 0) {
    const long put =
        posix::retry_interrupted([&] { return sys::write(standard_output, text, length); });
    if (put <= 0) return;  // nowhere to report a console that cannot be written
    text += put;
    length -= size_t(put);
  }
}

// The length of a NUL-terminated text.
size_t text_length(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

}  // namespace

// A terminal here takes UTF-8: each code page 437 byte goes out as its
// character's UTF-8, a piece of the text at a time.
void print_string(const char* text) {
  char utf8[3 * 32];
  size_t length = 0;
  for (; *text != '$'; ++text) {
    length += format::code_page_437_to_utf8(uint8_t(*text), utf8 + length);
    if (length > sizeof utf8 - 3) {  // no room left for a character's 3 bytes
      write_out(utf8, length);
      length = 0;
    }
  }
  write_out(utf8, length);
}

void print_character(char character) { write_out(&character, 1); }

// A path of this system is already in its spelling: its bytes go out as they are.
void print_path(const char* path) { write_out(path, text_length(path)); }

// Text mode on this system: "\n" is already the line end.
void console_write(const char* text) { write_out(text, text_length(text)); }

void console_flush() {}

// A terminal here sends UTF-8.
bool replies_are_utf8() { return true; }

bool read_input(void* buffer, uint16_t count, uint16_t& done) {
  const long got =
      posix::retry_interrupted([&] { return sys::read(standard_input, buffer, count); });
  if (got < 0) return false;
  done = uint16_t(got);
  return true;
}

}  // namespace korvanel::os
