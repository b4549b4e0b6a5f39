// Code page 437's capitals as Windows and as DOS give them, for the tests
// and the fuzz targets to hold the name rules against: worked out from
// Unicode by the C library (iconv, towupper and transliteration), sharing
// nothing with the programs' own tables.
#ifndef KORVANEL_TESTS_SUPPORT_CODE_PAGE_CAPITALS_H
#define KORVANEL_TESTS_SUPPORT_CODE_PAGE_CAPITALS_H

#include <iconv.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <optional>
#include <string>

namespace korvanel::oracle {

[[noreturn]] inline void capitals_fail(const char* what) {
  std::fprintf(stderr, "code page capitals: %s\n", what);
  std::abort();
}

// `from` converted by iconv from the encoding `from_code` to `to_code`;
// none when it does not convert.
inline std::optional<std::string> iconv_converted(const std::string& from, const char* from_code,
                                                  const char* to_code) {
  iconv_t convert = iconv_open(to_code, from_code);
  if (convert == iconv_t(-1)) capitals_fail("no conversion");
  std::string in = from;
  std::string out(4 * from.size() + 8, '\0');
  char* in_at = in.data();
  char* out_at = out.data();
  size_t in_left = in.size();
  size_t out_left = out.size();
  const size_t result = iconv(convert, &in_at, &in_left, &out_at, &out_left);
  iconv_close(convert);
  if (result == size_t(-1)) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

// The UTF-32LE of one character.
inline std::string in_utf32(uint32_t character) {
  std::string utf32(4, '\0');
  for (int i = 0; i < 4; ++i) utf32[size_t(i)] = char(character >> (8 * i));
  return utf32;
}

// Each code page 437 byte's capital as Windows and as DOS give it. Windows
// gives a letter the capital of its Unicode case mapping where the code page
// has it. DOS's upper-case table for the code page does so for the Latin
// small letters, gives those whose capital the code page lacks the plain
// capital (â as A: the letter's transliteration to ASCII), and leaves every
// other byte, Greek letters too, as it is.
struct Capitals {
  char windows[256];
  char dos[256];
};

// Sets LC_CTYPE to C.UTF-8, which towupper and transliteration need.
inline Capitals code_page_437_capitals() {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) capitals_fail("no C.UTF-8 locale");
  Capitals t{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    t.windows[byte] = t.dos[byte] = char(byte);
    const std::optional<std::string> unicode =
        iconv_converted(std::string(1, char(byte)), "CP437", "UTF-32LE");
    if (!unicode || unicode->size() != 4) capitals_fail("CP437 byte without a character");
    uint32_t character = 0;
    for (int i = 3; i >= 0; --i) character = character << 8 | uint8_t((*unicode)[size_t(i)]);
    const uint32_t upper = uint32_t(std::towupper(wint_t(character)));
    std::optional<std::string> capital;
    if (upper != character) capital = iconv_converted(in_utf32(upper), "UTF-32LE", "CP437");
    if (capital) t.windows[byte] = (*capital)[0];
    const bool latin_small = (character >= 'a' && character <= 'z') ||
                             (character >= 0xDF && character <= 0xFF && character != 0xF7);
    if (!latin_small) continue;
    if (capital) {
      t.dos[byte] = (*capital)[0];
    } else if (const std::optional<std::string> plain =
                   iconv_converted(in_utf32(character), "UTF-32LE", "ASCII//TRANSLIT");
               plain && plain->size() == 1 && (*plain)[0] >= 'a' && (*plain)[0] <= 'z') {
      t.dos[byte] = char((*plain)[0] - 'a' + 'A');
    }
  }
  return t;
}

}  // namespace korvanel::oracle

#endif  // KORVANEL_TESTS_SUPPORT_CODE_PAGE_CAPITALS_H
