// Entry of the Windows maker: Windows starts the program here, with no C
// runtime in front of it. Splits the command line into arguments by the
// Windows rules, runs the maker and exits with the run's status.
#include "maker/maker.h"
#include "platform/win32/console_window.h"
#include "platform/win32/handles.h"
#include "platform/win32/kernel32.h"

namespace {

// A command line has at most 32,767 UTF-16 characters; each argument ends
// with a NUL here, and in UTF-8 a character takes up to three bytes.
constexpr uint32_t line_capacity = 32768;
wchar_t split[line_capacity + 1];
char arguments_text[3 * line_capacity];
const char* arguments[line_capacity / 2 + 1];

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Splits `line` into NUL-terminated arguments written one after another to
// `split`, and returns how many there are. Argument 0, the program, ends at
// the first blank, or at the closing quote when it begins with one; it has
// no escapes (as CommandLineToArgvW reads it; a C runtime would go on to the
// next blank after the quote). In every later argument a quote starts or ends a quoted part,
// where blanks are part of the argument; 2n backslashes before a quote are n
// backslashes, 2n + 1 are n and a literal quote; inside a quoted part two
// quotes are one literal quote; other backslashes are themselves.
uint32_t split_command_line(const wchar_t* line) {
  uint32_t count = 0;
  uint32_t out = 0;
  const wchar_t* c = line;
  if (*c == L'"') {
    for (++c; *c != 0 && *c != L'"'; ++c) split[out++] = *c;
    if (*c == L'"') ++c;
  } else {
    for (; *c != 0 && !is_blank(*c); ++c) split[out++] = *c;
  }
  split[out++] = 0;
  count = 1;

  for (;;) {
    while (is_blank(*c)) ++c;
    if (*c == 0) return count;
    bool quoted = false;
    while (*c != 0 && (quoted || !is_blank(*c))) {
      uint32_t backslashes = 0;
      while (*c == L'\\') {
        ++backslashes;
        ++c;
      }
      if (*c == L'"') {
        for (uint32_t i = 0; i < backslashes / 2; ++i) split[out++] = L'\\';
        if (backslashes % 2 == 1) {
          split[out++] = L'"';
        } else if (quoted && c[1] == L'"') {
          split[out++] = L'"';
          ++c;
        } else {
          quoted = !quoted;
        }
        ++c;
      } else {
        for (uint32_t i = 0; i < backslashes; ++i) split[out++] = L'\\';
        if (*c != 0 && (quoted || !is_blank(*c))) split[out++] = *c++;
      }
    }
    split[out++] = 0;
    ++count;
  }
}

}  // namespace

extern "C" [[noreturn]] void korvanel_windows_start() {
  const uint32_t count = split_command_line(GetCommandLineW());
  // Each argument in UTF-8, the seam's spelling of paths.
  const wchar_t* wide = split;
  char* text = arguments_text;
  const char* const text_end = arguments_text + sizeof arguments_text;
  for (uint32_t i = 0; i < count; ++i) {
    arguments[i] = text;
    if (!korvanel::win32::narrow(wide, text, uint32_t(text_end - text))) text[0] = '\0';
    while (*text != '\0') ++text;
    ++text;
    while (*wide != 0) ++wide;
    ++wide;
  }
  const int status = korvanel::maker::run(int(count), arguments);
  // Double-clicked, the maker would show its usage and vanish.
  korvanel::win32::wait_for_a_key_in_a_console_of_its_own();
  ExitProcess(uint32_t(status));
}
