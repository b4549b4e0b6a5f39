#include "platform/win32/command_line.h"

namespace korvanel::win32 {
namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

uint32_t split_command_line(const wchar_t* line, wchar_t* split) {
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

}  // namespace korvanel::win32
