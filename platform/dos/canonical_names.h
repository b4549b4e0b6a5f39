// Whether two DOS paths name one file, for both programs: the maker's
// same-file questions and the Patcher's test of its own file.
#ifndef KORVANEL_PLATFORM_DOS_CANONICAL_NAMES_H
#define KORVANEL_PLATFORM_DOS_CANONICAL_NAMES_H

namespace korvanel::dos {

// DOS has no identity of a file to compare, so this compares canonical names
// (function 60h), which spell out drive, directory and name in capitals
// whatever the path's own spelling ("tool.exe", "..\\SUB\\TOOL.EXE", a SUBST
// drive): true when both paths have one, and it is the same. Whether a file
// of that name exists is not asked.
bool same_canonical_name(const char* path, const char* other_path);

}  // namespace korvanel::dos

#endif  // KORVANEL_PLATFORM_DOS_CANONICAL_NAMES_H
