// What the Windows layer's own files share: the table that maps the seam's
// 16-bit handles to Windows handles, file identities, and paths turned into
// UTF-16.
#ifndef KORVANEL_PLATFORM_WIN32_HANDLES_H
#define KORVANEL_PLATFORM_WIN32_HANDLES_H

#include <stdint.h>

#include "platform/buffered/primitives.h"
#include "platform/files.h"

namespace korvanel::win32 {

// The Windows handle behind `handle`, or invalid_handle when it is not open.
void* native_handle(os::Handle handle);

// Gives the Windows handle `file` (the result of an open: invalid_handle for a
// failed one) a seam handle and hands it to the buffered file layer. False,
// with `file` closed, when the table is full.
bool adopt_handle(void* file, os::Handle& handle);

// The identity of the file the Windows handle `file` has open: its volume's
// serial number and its index there.
bool identify(void* file, os::primitive::FileIdentity& identity);

// Room for a path: Windows' own limit for the wide-character calls.
constexpr uint32_t path_capacity = 32768;

// Turns the text `path`, in `code_page`, into a NUL-terminated UTF-16 path in
// `wide` (path_capacity characters). False when it does not convert (a byte
// that is no character of `code_page`) or fit.
bool widen(const char* path, uint32_t code_page, wchar_t* wide);

// Makes the path `wide` (path_capacity characters) one that the wide calls
// take whatever its length: its long_form (long_form.h) of its full path.
// False when it has no full path that fits.
bool in_long_form(wchar_t* wide);

// The UTF-8 spelling of a wide path, in `text` (`capacity` bytes).
bool narrow(const wchar_t* wide, char* text, uint32_t capacity);

// The identity of the existing file that `path`, its text in `code_page`,
// names; false when it names none.
bool identify_path(const char* path, uint32_t code_page, os::primitive::FileIdentity& identity);

}  // namespace korvanel::win32

#endif  // KORVANEL_PLATFORM_WIN32_HANDLES_H
