#include "format/code_page_437.h"

namespace korvanel::format {
namespace {

// The Unicode characters of the bytes 0x80 to 0xFF, packed, as the POSIX
// Patcher has little room, into one array (each array of its own would be
// aligned apart): from 0, each character's low byte; from 128, the number of
// its high byte, two numbers of 4 bits to a byte (the first in the low bits);
// from 192, those high bytes. Aligned as its bytes are, as GCC would align
// an array this long to 32 bytes on x86 and pad the file in front of it.
constexpr uint32_t high_byte_numbers = 128;
constexpr uint32_t high_bytes = 192;
alignas(1) const uint8_t upper_half_table[] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,  // 80
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0xA7, 0x92,  // 90
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0x10, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,  // A0
    0x91, 0x92, 0x93, 0x02, 0x24, 0x61, 0x62, 0x56, 0x55, 0x63, 0x51, 0x57, 0x5D, 0x5C, 0x5B, 0x10,  // B0
    0x14, 0x34, 0x2C, 0x1C, 0x00, 0x3C, 0x5E, 0x5F, 0x5A, 0x54, 0x69, 0x66, 0x60, 0x50, 0x6C, 0x67,  // C0
    0x68, 0x64, 0x65, 0x59, 0x58, 0x52, 0x53, 0x6B, 0x6A, 0x18, 0x0C, 0x88, 0x84, 0x8C, 0x90, 0x80,  // D0
    0xB1, 0xDF, 0x93, 0xC0, 0xA3, 0xC3, 0xB5, 0xC4, 0xA6, 0x98, 0xA9, 0xB4, 0x1E, 0xC6, 0xB5, 0x29,  // E0
    0x61, 0xB1, 0x65, 0x64, 0x20, 0x21, 0xF7, 0x48, 0xB0, 0x19, 0xB7, 0x1A, 0x7F, 0xB2, 0xA0, 0xA0,  // F0
    // high byte numbers
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 80
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13,  // 90
    0x00, 0x00, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00,  // A0
    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,  // B0
    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,  // C0
    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,  // D0
    0x02, 0x22, 0x22, 0x20, 0x22, 0x22, 0x24, 0x42,  // E0
    0x04, 0x44, 0x55, 0x40, 0x40, 0x40, 0x03, 0x06,  // F0
    // high bytes
    0x00, 0x01, 0x03, 0x20, 0x22, 0x23, 0x25,
};

// The Unicode character of the byte 0x80 + `index`.
uint32_t upper_half(uint32_t index) {
  const uint32_t number =
      upper_half_table[high_byte_numbers + index / 2] >> (index % 2 * 4) & 0xF;
  return uint32_t(upper_half_table[high_bytes + number]) << 8 | upper_half_table[index];
}

// DOS's upper-case table for the bytes 0x80 to 0xA5; it leaves those behind
// them as they are.
const char dos_capitals[] =
    "\x80\x9A\x90\x41\x8E\x41\x8F\x80\x45\x45\x45\x49\x49\x49\x8E\x8F"  // 80
    "\x90\x92\x92\x4F\x99\x4F\x55\x55\x59\x99\x9A\x9B\x9C\x9D\x9E\x9F"  // 90
    "\x41\x49\x4F\x55\xA5\xA5";                                          // A0

}  // namespace

char code_page_437_dos_capital(char c) {
  if (c >= 'a' && c <= 'z') return char(c - 'a' + 'A');
  const uint8_t byte = uint8_t(c);
  return byte >= 0x80 && byte <= 0xA5 ? dos_capitals[byte - 0x80] : c;
}

char code_page_437_capital(char c) {
  if (c == '\xE5') return '\xE4';  // σ, Σ
  if (c == '\xED') return '\xE8';  // φ, Φ
  const char capital = code_page_437_dos_capital(c);
  // Where DOS gives a letter with an accent the plain capital, Windows keeps
  // the letter: the code page has no capital of it.
  return uint8_t(c) >= 0x80 && uint8_t(capital) < 0x80 ? c : capital;
}

bool utf8_to_code_page_437(const char* text, uint32_t& length, char* converted, uint32_t most) {
  uint32_t kept = 0;
  for (uint32_t at = 0; at < length && kept < most;) {
    const uint8_t lead = uint8_t(text[at++]);
    if (lead < 0x80) {
      converted[kept++] = char(lead);
      continue;
    }
    // Every character of the code page takes two or three bytes of UTF-8.
    uint32_t following = lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2 : 0;
    if (following == 0 || following > length - at) return false;
    uint32_t character = lead & (following == 1 ? 0x1Fu : 0x0Fu);
    for (; following > 0; --following) {
      const uint8_t next = uint8_t(text[at++]);
      if ((next & 0xC0) != 0x80) return false;
      character = character << 6 | (next & 0x3Fu);
    }
    if (character < (lead >= 0xE0 ? 0x800u : 0x80u)) return false;  // an overlong form
    uint32_t byte = 0;
    while (byte < 128 && upper_half(byte) != character) ++byte;
    if (byte == 128) return false;
    converted[kept++] = char(0x80 + byte);
  }
  converted[kept] = '\0';
  length = kept;
  return true;
}

uint32_t code_page_437_to_utf8(uint8_t byte, char* utf8) {
  if (byte < 0x80) {
    utf8[0] = char(byte);
    return 1;
  }
  const uint32_t character = upper_half(byte - 0x80u);
  if (character < 0x800) {
    utf8[0] = char(0xC0 | character >> 6);
    utf8[1] = char(0x80 | (character & 0x3F));
    return 2;
  }
  utf8[0] = char(0xE0 | character >> 12);
  utf8[1] = char(0x80 | (character >> 6 & 0x3F));
  utf8[2] = char(0x80 | (character & 0x3F));
  return 3;
}

}  // namespace korvanel::format
