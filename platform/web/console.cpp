// The consoles of both programs: every byte goes to the page as it is
// written. The page shows it, and the page alone turns CR LF into a line
// break and leaves the NULs out.
#include "platform/maker_services.h"
#include "platform/patcher_console.h"
#include "platform/web/page.h"

namespace korvanel::web {
namespace {

const uint8_t* input = nullptr;
uint32_t input_left = 0;

void output(const char* bytes, uint32_t count) {
  if (count != 0) korvanel_console_output(bytes, count);
}

}  // namespace

void set_standard_input(const uint8_t* bytes, uint32_t count) {
  input = bytes;
  input_left = count;
}

}  // namespace korvanel::web

namespace korvanel::os {

void print_string(const char* text) { web::output(text, length_before_dollar(text)); }

void print_character(char character) { web::output(&character, 1); }


// "\n" goes to the page as it is: the page's console breaks lines at it.
void console_write(const char* text) {
  uint32_t length = 0;
  while (text[length] != '\0') ++length;
  web::output(text, length);
}

// The page's Patcher is given no path to print; one would go out as it is.
void print_path(const char* path) { console_write(path); }

void console_flush() {}

// The page hands the answers over in UTF-8.
bool replies_are_utf8() { return true; }

bool read_input(void* buffer, uint16_t count, uint16_t& done) {
  done = count < web::input_left ? count : uint16_t(web::input_left);
  if (done != 0) __builtin_memcpy(buffer, web::input, done);
  web::input += done;
  web::input_left -= done;
  return true;
}

}  // namespace korvanel::os
