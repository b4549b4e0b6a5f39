// Output names that DOS or Windows reads as the target's name, which every
// maker refuses ("Can't open", status 1, the directory left as it was),
// whether or not the target is where the maker runs. One table for the
// makers of every system, each run by its own end-to-end test.
#ifndef KORVANEL_TESTS_SUPPORT_TARGET_SPELLINGS_H
#define KORVANEL_TESTS_SUPPORT_TARGET_SPELLINGS_H

#include <vector>

namespace korvanel::testing {

struct TargetSpelling {
  const char* target;  // the answer to "File to patch>"
  const char* output;  // the answer to "EXE Filename>"
};

inline std::vector<TargetSpelling> target_spellings() {
  return {
      {"TOOL.EXE", "TOOL.EXE."},         // Windows drops a trailing dot
      {"TOOL.EXE", "TOOL.EXE "},         // and a trailing space
      {"TOOL.EXE", "tool.exe"},          // neither tells letter case
      {"TOOL.EXE", "TOOL.EXEX"},         // DOS cuts the extension to 3
      {"TOOLTOOL.EXE", "TOOLTOOLX.EXE"}, // and the name to 8 characters
      {"TOOL.EXE", ".\\TOOL.EXE"},       // the current directory
      {"TOOL.EXE", "./TOOL.EXE"},
  };
}

}  // namespace korvanel::testing

#endif  // KORVANEL_TESTS_SUPPORT_TARGET_SPELLINGS_H
