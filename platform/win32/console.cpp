// The consoles of both programs on Windows: bytes to standard output with
// WriteFile, unchanged (nothing translates line ends for us). The maker's
// standard input is standard_input.cpp's.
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

}  // namespace

void print_string(const char* text) { write_out(text, length_before_dollar(text)); }

void print_character(char character) { write_out(&character, 1); }

void console_write(const char* text) { write_in_text_mode(text, write_out); }

// Nothing is held back: every console_write reaches Windows at once.
void console_flush() {}

}  // namespace korvanel::os
