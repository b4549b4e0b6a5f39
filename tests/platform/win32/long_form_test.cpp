// The rule by which the Windows programs give a path in the \\?\ form: a
// full path of 260 characters or more (MAX_PATH counts the NUL), on a drive
// or on a share. Plain logic, run on this machine: wine opens long paths in
// any form, so only the rule's own figures can show where it starts.
#include "platform/win32/long_form.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using korvanel::win32::long_form;
using korvanel::win32::long_form_prefix_room;
using korvanel::win32::needs_long_form;

// A full path of exactly `length` characters that begins with `start`.
std::wstring path_of(const std::wstring& start, size_t length) {
  std::wstring path = start;
  while (path.size() < length) path += path.size() % 10 == 9 ? L'\\' : L'a';
  path.back() = L'x';
  return path;
}

std::wstring formed(const std::wstring& full) {
  std::wstring form(full.size() + long_form_prefix_room + 1, L'#');
  long_form(full.c_str(), uint32_t(full.size()), form.data());
  return form.substr(0, form.find(L'\0'));
}

TEST(LongForm, StartsAtAFullPathOf260Characters) {
  const struct {
    uint32_t length;
    bool long_form;
  } rows[] = {{1, false}, {259, false}, {260, true}, {261, true}, {32000, true}};
  for (const auto& row : rows) {
    EXPECT_EQ(needs_long_form(row.length), row.long_form) << row.length;
  }
}

TEST(LongForm, PutsThePrefixInFrontOfADrivesPathAndInPlaceOfAShareSFirstSeparator) {
  const std::wstring on_drive = path_of(L"C:\\", 260);
  EXPECT_EQ(formed(on_drive), L"\\\\?\\" + on_drive);
  const std::wstring on_share = path_of(L"\\\\server\\share\\", 260);
  EXPECT_EQ(formed(on_share), L"\\\\?\\UNC" + on_share.substr(1));
  EXPECT_LE(formed(on_share).size(), on_share.size() + long_form_prefix_room);
}

}  // namespace
