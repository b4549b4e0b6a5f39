#include "format/names.h"

#include "format/code_page_437.h"

namespace korvanel::format {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

char capital(char c, Reading kind) {
  if (kind == Reading::dos_name) return code_page_437_capital(c);
  if (kind == Reading::dos_table) return code_page_437_dos_capital(c);
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// read_name over the name `name[0..end)`: writes its reading to `reading` and
// returns the reading's end. Each character is written as it comes, the
// base name's and the extension's up to their lengths; `kept` follows the
// last one that counts, so the spaces and dots at a field's end fall away.
char* append_name(char* reading, const char* name, const char* end, Reading kind) {
  const bool to_dos = kind != Reading::long_name;
  char* dot = nullptr;  // where the '.' in front of the extension stands
  char* kept = reading;
  uint16_t room = to_dos ? 8 : UINT16_MAX;
  for (; name < end; ++name) {
    char c = *name;
    if (c == '.' && dot == nullptr) {
      dot = kept;
      *dot = '.';
      reading = kept = dot + 1;
      room = to_dos ? 3 : UINT16_MAX;
    } else if (room != 0) {
      --room;
      c = capital(c, kind);
      *reading++ = c;
      if (c != ' ' && c != '.') kept = reading;
    }
  }
  // No extension left: no '.' either.
  return dot != nullptr && kept == dot + 1 ? dot : kept;
}

}  // namespace

uint32_t read_name(const char* name, uint32_t length, Reading kind, char* reading) {
  return uint32_t(append_name(reading, name, name + length, kind) - reading);
}

uint32_t read_path(const char* path, Reading kind, char* reading) {
  char* end = reading;
  // A leading separator names the root, and stays.
  if (is_separator(*path)) *end++ = '\\';
  const char* const first = end;
  // What ".." cannot take out: the root, and the ".." that had nothing to
  // take out in front of them. Above the root there is nothing: a ".." there
  // falls away.
  char* floor = end;
  for (const char* name = path;;) {
    const char* name_end = name;
    while (*name_end != '\0' && !is_separator(*name_end)) ++name_end;
    const uint32_t length = uint32_t(name_end - name);
    if (length == 2 && name[0] == '.' && name[1] == '.') {
      if (end > floor) {
        // Back to the separator in front of the last name, which goes too.
        while (end > floor && *--end != '\\') {
        }
      } else if (first == reading) {
        if (end > first) *end++ = '\\';
        *end++ = '.';
        *end++ = '.';
        floor = end;
      }
    } else if (length != 0 && !(length == 1 && name[0] == '.')) {
      // Behind a separator when names stand in front. A name of spaces and
      // dots alone reads as none, and is left out with its separator.
      char* const reading_start = end > first ? end + 1 : end;
      char* const reading_end = append_name(reading_start, name, name_end, kind);
      if (reading_end != reading_start) {
        if (end > first) *end = '\\';
        end = reading_end;
      }
    }
    if (*name_end == '\0') break;
    name = name_end + 1;
  }
  *end = '\0';
  return uint32_t(end - reading);
}

bool paths_alike(const char* path, const char* other, char* path_reading, char* other_reading) {
  // DOS and Windows give some letters different capitals (â is A to DOS, â
  // to Windows; σ is Σ to Windows only): alike to either is alike.
  const Reading kinds[] = {Reading::dos_name, Reading::dos_table};
  for (const Reading kind : kinds) {
    read_path(path, kind, path_reading);
    read_path(other, kind, other_reading);
    const char* a = path_reading;
    const char* b = other_reading;
    for (; *a == *b; ++a, ++b) {
      if (*a == '\0') return true;
    }
  }
  return false;
}

}  // namespace korvanel::format
