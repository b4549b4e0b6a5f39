// The \\?\ form of a long path, the rule alone (no Windows call), so that it
// can be held to its figures on any machine.
#ifndef KORVANEL_PLATFORM_WIN32_LONG_FORM_H
#define KORVANEL_PLATFORM_WIN32_LONG_FORM_H

#include <stdint.h>

namespace korvanel::win32 {

// The length of path from which the wide calls of Windows before 10 (and of
// 10 where long paths are not enabled) take a path only in the \\?\ form:
// MAX_PATH, which counts the NUL, so 259 characters are the most they take
// as they are.
constexpr uint32_t max_path = 260;

// The most characters long_form puts in front of a full path.
constexpr uint32_t long_form_prefix_room = 8;

// Whether a full path of `length` characters opens only in the long form.
inline constexpr bool needs_long_form(uint32_t length) { return length >= max_path; }

// Writes to `form` the long form of the full path `full` (`length`
// characters; absolute, '\' alone between its parts, as GetFullPathNameW
// gives it), with a NUL behind: `full` behind "\\?\", or a share's
// \\server\share\... behind "\\?\UNC", which takes the place of its first
// '\'. `form` has room for `length` + long_form_prefix_room characters and
// a NUL, and does not overlap `full`.
inline void long_form(const wchar_t* full, uint32_t length, wchar_t* form) {
  const bool share = full[0] == L'\\' && full[1] == L'\\';
  const wchar_t* const prefix = share ? L"\\\\?\\UNC" : L"\\\\?\\";
  uint32_t at = 0;
  for (; prefix[at] != 0; ++at) form[at] = prefix[at];
  const uint32_t skipped = share ? 1 : 0;
  for (uint32_t i = skipped; i <= length; ++i) form[at + i - skipped] = full[i];
}

}  // namespace korvanel::win32

#endif  // KORVANEL_PLATFORM_WIN32_LONG_FORM_H
