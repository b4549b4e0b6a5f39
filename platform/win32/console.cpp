// The consoles of both programs on Windows: bytes to standard output with
// WriteFile, unchanged (nothing translates line ends for us), and standard
// input read with ReadFile, from a console or a pipe or file alike.
#include "platform/maker_services.h"
#include "platform/patcher_console.h"
#include "platform/text_mode.h"
#include "platform/win32/kernel32.h"

namespace korvanel::os {
namespace {

// Nowhere to report a console that cannot be written: the bytes are lost.
void write_out(const char* text, uint32_t length) {
  while (length > 0) {
    uint32_t put = 0;
    if (!WriteFile(GetStdHandle(win32::std_output_handle), text, length, &put, nullptr) ||
        put == 0) {
      return;
    }
    text += put;
    length -= put;
  }
}

// Set once standard input delivered a Ctrl-Z, which ends text input here as
// it does on DOS.
bool input_ended = false;

}  // namespace

void print_string(const char* text) { write_out(text, length_before_dollar(text)); }

void print_character(char character) { write_out(&character, 1); }

void console_write(const char* text) { write_in_text_mode(text, write_out); }

// Nothing is held back: every console_write reaches Windows at once.
void console_flush() {}

// The end of a pipe is a broken pipe to ReadFile, or success with no bytes;
// either is the end of the input.
bool read_input(void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  if (input_ended) return true;
  uint32_t got = 0;
  if (!ReadFile(GetStdHandle(win32::std_input_handle), buffer, count, &got, nullptr)) {
    return GetLastError() == win32::error_broken_pipe;
  }
  done = before_end_of_text(buffer, got, input_ended);
  return true;
}

}  // namespace korvanel::os
