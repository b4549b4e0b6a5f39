// File names as DOS and Windows read them. A patch's target name is a DOS
// name; the maker must never write its output under it, and the POSIX
// Patcher must find the file that DOS or Windows would open for it. Both
// questions are answered here, from the names alone, for every platform.
//
// What the two systems do to a name before they look it up:
// - neither tells small letters from capitals: those of ASCII, and those of
//   code page 437 (format/code_page_437.h), DOS names' own, that it has both
//   of (ü and Ü, é and É...); DOS also reads the other small letters with
//   accents as plain capitals (â as A), Windows as they are;
// - both take '/' as well as '\' between directories, and a part "." is the
//   directory it stands in (".\TOOL.EXE" is TOOL.EXE), ".." the one above;
// - Windows drops the dots and spaces at the end of a name ("TOOL.EXE." and
//   "TOOL.EXE " are TOOL.EXE);
// - DOS pads a name and its extension (what follows its first '.') with
//   spaces, so spaces at their ends do not count ("TOOL .EXE" is TOOL.EXE),
//   and cuts them to 8 and 3 characters ("TOOLTOOLX.EXEX" is TOOLTOOL.EXE).
#ifndef KORVANEL_FORMAT_NAMES_H
#define KORVANEL_FORMAT_NAMES_H

#include <stdint.h>

namespace korvanel::format {

// Which names a reading is of: DOS's own, in code page 437, cut to 8 and 3
// characters as DOS cuts them; or the long names of a file system that
// keeps them whole, in UTF-8 (Linux's), whose bytes outside ASCII are parts
// of characters, none of them a letter of its own. A DOS name's letters
// take the capitals Windows gives them (dos_name) or those of DOS's own
// table (dos_table), by format/code_page_437.h.
enum class Reading : uint8_t { long_name, dos_name, dos_table };

// Writes to `reading` the one name `name[0..length)` (a file's or a
// directory's, no separator in it) as both systems read it, and returns the
// reading's length, which is never more than `length`: letters in capitals
// (code page 437's too for a DOS name, as `kind` gives them), its base name
// (up to its first '.') and its extension each cut to 8 and 3 characters for
// a DOS name, and the spaces at the end of each and the dots at the end of
// the extension dropped, with the '.' when no extension is left. Two names
// that read alike are one file to DOS or Windows.
uint32_t read_name(const char* name, uint32_t length, Reading kind, char* reading);

// Writes to `reading` the NUL-terminated path `path` as DOS or Windows reads
// it, with a NUL behind, and returns its length: each name read by
// `read_name` as a DOS name of `kind` (dos_name or dos_table), '\' between
// names, "." and empty names and those that read as none (spaces and dots
// alone) left out, ".." taking out the name in front of it (above the root
// there is none to take out: it falls away), a leading separator kept.
// `reading` needs room for the path and its NUL: the reading is never longer.
uint32_t read_path(const char* path, Reading kind, char* reading);

// True when the NUL-terminated paths `path` and `other` name the same file to
// DOS or to Windows, whether or not it exists: when their readings by
// `read_path` are equal with the capitals of either system.
// `path_reading` and `other_reading` are scratch with room for each path and
// its NUL.
bool paths_alike(const char* path, const char* other, char* path_reading, char* other_reading);

}  // namespace korvanel::format

#endif  // KORVANEL_FORMAT_NAMES_H
