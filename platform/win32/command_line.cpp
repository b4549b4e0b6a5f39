#include "platform/win32/command_line.h"

namespace korvanel::win32 {
namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

uint32_t split_command_line(const wchar_t* line, wchar_t* split) {
  const wchar_t* c = line;
  const bool program_quoted = *c == L'"';
  if (program_quoted) ++c;
  while (*c != 0 && (program_quoted ? *c != L'"' : !is_blank(*c))) *split++ = *c++;
  if (program_quoted && *c == L'"') ++c;
  *split++ = 0;
  uint32_t count = 1;

  for (;;) {
    while (is_blank(*c)) ++c;
    if (*c == 0) return count;
    bool quoted = false;
    for (;;) {
      uint32_t backslashes = 0;
      for (; *c == L'\\'; ++c) ++backslashes;
      // In front of a quote, backslashes come in pairs, and an odd one makes
      // the quote literal; elsewhere each is itself.
      const bool quote = *c == L'"';
      for (uint32_t i = quote ? backslashes / 2 : backslashes; i > 0; --i) *split++ = L'\\';
      if (quote && backslashes % 2 == 0) {
        if (quoted && c[1] == L'"') {
          *split++ = L'"';
          ++c;
        } else {
          quoted = !quoted;
        }
        ++c;
        continue;
      }
      if (*c == 0 || (!quoted && is_blank(*c))) break;
      *split++ = *c++;
    }
    *split++ = 0;
    ++count;
  }
}

}  // namespace korvanel::win32
