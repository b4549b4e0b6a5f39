// The consoles of both programs on Windows: the maker's bytes to standard
// output with WriteFile, unchanged (nothing translates line ends for us), the
// Patcher's texts as characters. The maker's standard input is
// standard_input.cpp's.
#include "format/code_page_437.h"
#include "platform/maker_services.h"
#include "platform/patcher_console.h"
#include "platform/text_mode.h"
#include "platform/win32/handles.h"
#include "platform/win32/kernel32.h"

namespace korvanel::os {
namespace {

// Nowhere to report a console that cannot be written: the bytes are lost.
void write_out(const char* text, uint32_t length) {
  while (length > 0) {
    uint32_t put;
    if (!WriteFile(GetStdHandle(win32::std_output_handle), text, length, &put, nullptr) ||
        put == 0) {
      return;
    }
    text += put;
    length -= put;
  }
}

// A text of the Patcher's as characters: the longest is a path of the
// command line, of at most path_capacity characters.
wchar_t shown[win32::path_capacity];

// Writes `text[0..length)`, whose bytes are in `code_page`: to a console
// window as Unicode characters, which it shows right whatever its own code
// page; to a file or a pipe, where WriteConsoleW fails, as the bytes they
// are, as DOS writes them. A text that does not convert goes out as it is.
void write_characters(const char* text, uint32_t length, uint32_t code_page) {
  uint32_t written;
  const int characters =
      MultiByteToWideChar(code_page, 0, text, int(length), shown, int(win32::path_capacity));
  if (characters <= 0 || !WriteConsoleW(GetStdHandle(win32::std_output_handle), shown,
                                        uint32_t(characters), &written, nullptr)) {
    write_out(text, length);
  }
}

}  // namespace

void print_string(const char* text) {
  write_characters(text, length_before_dollar(text), format::code_page_437);
}

void print_character(char character) { write_out(&character, 1); }

// The seam's paths are UTF-8 on Windows.
void print_path(const char* path) {
  uint32_t length = 0;
  while (path[length] != '\0') ++length;
  write_characters(path, length, win32::code_page_utf8);
}

void console_write(const char* text) { write_in_text_mode(text, write_out); }

// Nothing is held back: every console_write reaches Windows at once.
void console_flush() {}

}  // namespace korvanel::os
