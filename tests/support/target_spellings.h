// Output names that DOS or Windows reads as the target's name, which every
// maker refuses ("Can't open", status 1, the directory left as it was),
// whether or not the target is where the maker runs. One table for the
// makers of every system, each run by its own end-to-end test.
#ifndef KORVANEL_TESTS_SUPPORT_TARGET_SPELLINGS_H
#define KORVANEL_TESTS_SUPPORT_TARGET_SPELLINGS_H

#include <string>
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

// How a system spells the directory a maker runs in other than by ".", each
// with its separator behind: its full path ("/tmp/x/", "Z:\\tmp\\x\\"), a
// drive's current directory ("C:"), the way up to the directory above and
// back down ("../x/"). Empty where the system or the place has none (no
// drives; no directory above a root).
struct CurrentDirectory {
  std::string full;
  std::string drive;
  std::string up_and_back;
};

struct PlacedSpelling {
  std::string target;
  std::string output;
};

// Output names whose directory is the current one in those spellings and
// whose name reads as the target's: every maker refuses them as it refuses
// the target's name itself, since each writes its file where the target is.
inline std::vector<PlacedSpelling> spellings_in_the_current_directory(
    const CurrentDirectory& here) {
  std::vector<PlacedSpelling> all;
  for (const std::string* directory : {&here.full, &here.drive, &here.up_and_back}) {
    if (directory->empty()) continue;
    all.push_back({"TOOL.EXE", *directory + "TOOL.EXE"});
    all.push_back({"TOOLTOOL.EXE", *directory + "tooltoolx.exe."});
  }
  return all;
}

}  // namespace korvanel::testing

#endif  // KORVANEL_TESTS_SUPPORT_TARGET_SPELLINGS_H
