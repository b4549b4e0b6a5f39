// A Windows program for the tests: holds GAME.BIN in its current directory
// open with no sharing at all, as an editor or a running program may, so
// that no other program can open it meanwhile. Creates HELD.TXT once it has
// the file, and lets go when RELEASE.TXT appears (or after a minute).
// Exits with 0 when it held the file, 1 when it could not open it.
#include "platform/win32/kernel32.h"

namespace {

bool exists(const wchar_t* name) {
  return GetFileAttributesW(name) != korvanel::win32::invalid_file_attributes;
}

}  // namespace

extern "C" [[noreturn]] void korvanel_windows_start() {
  using namespace korvanel::win32;
  void* const held = CreateFileW(L"GAME.BIN", generic_read | generic_write, 0, nullptr,
                                 open_existing_disposition, file_attribute_normal, nullptr);
  if (held == invalid_handle) ExitProcess(1);
  void* const marker = CreateFileW(L"HELD.TXT", generic_write, 0, nullptr, create_always,
                                   file_attribute_normal, nullptr);
  if (marker != invalid_handle) CloseHandle(marker);
  for (int waited = 0; waited < 6000 && !exists(L"RELEASE.TXT"); ++waited) Sleep(10);
  CloseHandle(held);
  ExitProcess(0);
}
