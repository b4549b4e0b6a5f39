// What the maker needs beyond files.h: its text-mode console, standard input,
// the same-file question and the output file.
#ifndef KORVANEL_PLATFORM_MAKER_SERVICES_H
#define KORVANEL_PLATFORM_MAKER_SERVICES_H

#include <stdint.h>

#include "platform/files.h"

namespace korvanel::os {

// Writes a NUL-terminated text to standard output in text mode: each "\n" goes
// out as this platform's line end. Nothing is buffered beyond `console_flush`.
void console_write(const char* text);
void console_flush();

// Reads up to `count` bytes of standard input as they come (no translation).
// `done` is 0 at the end of the input.
bool read_input(void* buffer, uint16_t count, uint16_t& done);

// Whether standard input's text is UTF-8 (true), as on Linux, Windows and in
// the page, or bytes of the DOS code page (false), as on DOS. The maker
// stores the target's name in code page 437 either way (a DOS code page is
// taken for it), and compares the output's name with it in that code page.
bool replies_are_utf8();

// True when the two paths name the very same existing file, however each is
// spelled. False when they name different files, or either names none.
bool same_file(const char* path, const char* other_path);

// True when `path` names the existing file that a Patcher started in the
// current directory would open for the DOS name `dos_name` (as open_target
// resolves it). False otherwise.
bool names_target(const char* path, const char* dos_name);

// The name that `path` gives a file in the current directory: its last part
// (behind its last separator, or the whole path when it has none) when the
// directory in front of it, resolved as this system resolves it, is the
// current directory itself, however it is spelled (an absolute path, a
// drive's current directory, a way up and back down). Null when it is
// another directory, or none.
const char* name_in_current_directory(const char* path);

// Starts writing the maker's output file `path`. The platform may write to a
// temporary file beside `path` and put it in place only in `finish_output`, so
// that `path` is never seen half-written. Fails when `path` cannot be written.
bool create_output(const char* path, Handle& handle);

// Closes the output and makes it the file `path` names. False when that fails;
// then nothing is left at `path` that was not there before.
bool finish_output(Handle handle);

// Closes the output and removes what was written of it.
void abandon_output(Handle handle);

// Static storage for the guard's computation (maker/guard.h): `size` bytes
// at `bytes` (a multiple of 8, at least 8) and size / 8 at `bits`. A
// platform with memory to spare gives one window for the whole reach of the
// IPS records (0xFFFFFF + 0xFFFF bytes and its bitmap, so the records are
// read twice); DOS gives a small one, and the stream is read again for each.
void guard_window(uint8_t*& bytes, uint8_t*& bits, uint32_t& size);

}  // namespace korvanel::os

#endif  // KORVANEL_PLATFORM_MAKER_SERVICES_H
