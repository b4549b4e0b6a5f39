// The maker's standard input on Windows, read with ReadFile from a pipe or a
// file and with ReadConsoleW from a console. A file of its own, so that the
// Patcher, which reads no input, imports none of these calls.
#include "platform/maker_services.h"
#include "platform/text_mode.h"
#include "platform/win32/kernel32.h"

namespace korvanel::os {
namespace {

// Set once standard input delivered a Ctrl-Z, which ends text input here as
// it does on DOS.
bool input_ended = false;

// What was typed at a console and not yet delivered, in UTF-8. A console's
// bytes would be in its own code page; ReadConsoleW gives the characters
// themselves, which are handed on in UTF-8, the replies' text here, as a
// pipe's or a file's is taken to be.
constexpr uint32_t typed_capacity = 256;
wchar_t typed_characters[typed_capacity];
char typed[3 * typed_capacity];
uint32_t typed_at = 0;
uint32_t typed_left = 0;

// Reads up to `count` bytes of what is typed at the console `console`.
bool read_typed(void* console, void* buffer, uint16_t count, uint32_t& got) {
  if (typed_left == 0) {
    uint32_t characters = 0;
    if (!ReadConsoleW(console, typed_characters, typed_capacity, &characters, nullptr)) {
      return false;
    }
    typed_at = 0;
    typed_left = 0;
    if (characters != 0) {
      // No bytes for the characters read is a failed conversion, not the end
      // of the input (that is a read of no characters): a failed read.
      const int converted = WideCharToMultiByte(win32::code_page_utf8, 0, typed_characters,
                                                int(characters), typed, int(sizeof typed),
                                                nullptr, nullptr);
      if (converted <= 0) return false;
      typed_left = uint32_t(converted);
    }
  }
  got = typed_left < count ? typed_left : count;
  for (uint32_t i = 0; i < got; ++i) static_cast<char*>(buffer)[i] = typed[typed_at + i];
  typed_at += got;
  typed_left -= got;
  return true;
}

}  // namespace

// A console's answers and a pipe's are UTF-8 here (see read_input).
bool replies_are_utf8() { return true; }

// The end of a pipe is a broken pipe to ReadFile, or success with no bytes;
// either is the end of the input.
bool read_input(void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  if (input_ended) return true;
  uint32_t got = 0;
  void* const input = GetStdHandle(win32::std_input_handle);
  uint32_t mode = 0;
  if (GetConsoleMode(input, &mode)) {
    if (!read_typed(input, buffer, count, got)) return false;
  } else if (!ReadFile(input, buffer, count, &got, nullptr)) {
    return GetLastError() == win32::error_broken_pipe;
  }
  done = before_end_of_text(buffer, got, input_ended);
  return true;
}

}  // namespace korvanel::os
