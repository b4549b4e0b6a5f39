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
  // The prefix written character by character: no prefix strings to keep
  // beside the code that copies them.
  form[0] = form[1] = form[3] = L'\\';
  form[2] = L'?';
  // full[i] goes to form[at + i]: behind "\\?\", or for a share behind
  // "\\?\UNC", with its first '\' dropped.
  uint32_t at = 4;
  if (share) {
    form[4] = L'U';
    form[5] = L'N';
    form[6] = L'C';
    at = 6;
  }
  for (uint32_t i = share ? 1 : 0; i <= length; ++i) form[at + i] = full[i];
}

}  // namespace korvanel::win32

#endif  // KORVANEL_PLATFORM_WIN32_LONG_FORM_H
