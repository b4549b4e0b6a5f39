// Code page 437, the code page of DOS as IBM and Microsoft first shipped it,
// in which a patch's target name is stored. Every maker stores the name in
// it, whatever its console delivers, so that each Patcher finds the same file:
// the DOS Patcher passes the bytes to DOS as they are, the Windows Patcher
// turns them into Unicode by this code page (kernel32 knows it), and the POSIX
// Patcher into UTF-8 by the table here. A single-byte code page keeps the
// name within its 12 bytes and DOS's own programs unchanged.
//
// Bytes below 0x80 are ASCII in it; bytes from 0x80 are letters with accents,
// Greek letters, signs and box-drawing characters.
#ifndef KORVANEL_FORMAT_CODE_PAGE_437_H
#define KORVANEL_FORMAT_CODE_PAGE_437_H

#include <stdint.h>

namespace korvanel::format {

// The number Windows knows code page 437 by.
inline constexpr uint32_t code_page_437 = 437;

// Converts the UTF-8 text `text[0..length)` into code page 437 at `converted`
// (which may be `text` itself: the conversion is never longer) with a NUL
// behind, and sets `length` to its length. Only its first `most` characters
// are converted: the bytes behind them are not read, so a character cut
// short or lacking there does not count. False, with `converted` in an
// unspecified state, when the converted part is no UTF-8 or holds a
// character that code page 437 lacks.
bool utf8_to_code_page_437(const char* text, uint32_t& length, char* converted,
                           uint32_t most = UINT32_MAX);

// Writes the UTF-8 of the code page 437 byte `byte` to `utf8` (room for 3
// bytes) and returns its length.
uint32_t code_page_437_to_utf8(uint8_t byte, char* utf8);

// The capital that Windows reads the code page 437 byte `c` as: ASCII's, and
// for the small letters that the code page has the capitals of, those (ü Ü,
// é É, ä Ä, å Å, ç Ç, æ Æ, ö Ö, ñ Ñ, σ Σ, φ Φ); every other byte as it is.
char code_page_437_capital(char c);

// The capital that DOS reads the code page 437 byte `c` as, by its
// upper-case table for the code page (country 1, INT 21h function 65h, as
// Ralf Brown's Interrupt List and MS-DOS's COUNTRY.SYS give it): ASCII's;
// the Latin small letters that the code page has the capitals of, those;
// the other Latin small letters with accents, the plain capital (â as A,
// ÿ as Y); every other byte, Greek letters too, as it is.
char code_page_437_dos_capital(char c);

}  // namespace korvanel::format

#endif  // KORVANEL_FORMAT_CODE_PAGE_437_H
