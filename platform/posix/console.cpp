// Console services over the standard descriptors. Nothing is buffered, so
// every text is on its way as soon as the call returns.
#include <string.h>
#include <unistd.h>

#include "platform/maker_services.h"
#include "platform/patcher_console.h"
#include "platform/posix/retry.h"

namespace korvanel::os {
namespace {

void write_out(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t put =
        posix::retry_interrupted([&] { return ::write(STDOUT_FILENO, text, length); });
    if (put <= 0) return;  // nowhere to report a console that cannot be written
    text += put;
    length -= size_t(put);
  }
}

}  // namespace

void print_string(const char* text) {
  size_t length = 0;
  while (text[length] != '$') ++length;
  write_out(text, length);
}

void print_character(char character) { write_out(&character, 1); }

// Text mode on this system: "\n" is already the line end.
void console_write(const char* text) { write_out(text, strlen(text)); }

void console_flush() {}

bool read_input(void* buffer, uint16_t count, uint16_t& done) {
  const ssize_t got = posix::retry_interrupted([&] { return ::read(STDIN_FILENO, buffer, count); });
  if (got < 0) return false;
  done = uint16_t(got);
  return true;
}

}  // namespace korvanel::os
