// A Windows program for the tests: holds GAME.BIN in its current directory
// open, as an editor or a running program may, so that other programs can
// open it meanwhile only as far as its sharing allows. Creates HELD.TXT once
// it has the file, and lets go when RELEASE.TXT appears (or after a minute).
// Exits with 0 when it held the file, 1 when it could not open it, 2 when
// its arguments are not understood.
//
// Usage: HOLD.EXE [ACCESS SHARING]
//   ACCESS   the rights it opens the file with: letters r (read), w (write)
//            and d (delete), or - for none
//   SHARING  what it lets others do meanwhile: letters r, w and d, or - for
//            no sharing at all
// Without arguments it opens the file for reading and writing with no sharing.
#include "platform/win32/command_line.h"
#include "platform/win32/kernel32.h"

namespace {

using namespace korvanel::win32;

constexpr uint32_t delete_right = 0x10000;  // DELETE
constexpr uint32_t create_always = 2;  // CREATE_ALWAYS

bool exists(const wchar_t* name) {
  return GetFileAttributesW(name) != invalid_file_attributes;
}

// The bits that the letters of `word` stand for, in the order read, write,
// delete; false for any other letter.
bool bits_of(const wchar_t* word, const uint32_t (&bits)[3], uint32_t& value) {
  value = 0;
  if (word[0] == L'-' && word[1] == 0) return true;
  if (word[0] == 0) return false;
  for (; *word != 0; ++word) {
    const wchar_t* const letters = L"rwd";
    int i = 0;
    while (i < 3 && letters[i] != *word) ++i;
    if (i == 3) return false;
    value |= bits[i];
  }
  return true;
}

// The argument after `argument` in a split command line.
const wchar_t* after(const wchar_t* argument) {
  while (*argument != 0) ++argument;
  return argument + 1;
}

wchar_t split[1024];

}  // namespace

extern "C" [[noreturn]] void korvanel_windows_start() {
  uint32_t access = generic_read | generic_write;
  uint32_t sharing = 0;
  const wchar_t* const line = GetCommandLineW();
  uint32_t length = 0;
  while (line[length] != 0) ++length;
  if (length >= sizeof split / sizeof split[0]) ExitProcess(2);
  const uint32_t count = split_command_line(line, split);
  if (count != 1) {
    const wchar_t* const first = after(split);
    if (count != 3 || !bits_of(first, {generic_read, generic_write, delete_right}, access) ||
        !bits_of(after(first), {file_share_read, file_share_write, file_share_delete}, sharing)) {
      ExitProcess(2);
    }
  }
  void* const held = CreateFileW(L"GAME.BIN", access, sharing, nullptr,
                                 open_existing_disposition, file_attribute_normal, nullptr);
  if (held == invalid_handle) ExitProcess(1);
  void* const marker = CreateFileW(L"HELD.TXT", generic_write, 0, nullptr, create_always,
                                   file_attribute_normal, nullptr);
  if (marker != invalid_handle) CloseHandle(marker);
  for (int waited = 0; waited < 6000 && !exists(L"RELEASE.TXT"); ++waited) Sleep(10);
  CloseHandle(held);
  ExitProcess(0);
}
