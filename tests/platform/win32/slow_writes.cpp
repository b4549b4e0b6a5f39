// Linked into a test build of the Windows Patcher (patcher-win32-slow): every
// WriteFile to a disk file waits a while first, so that a run over a few
// dozen records far apart lasts seconds, long enough for a test to press
// keys in the console window while the records are being written.
//
// The program calls kernel32's functions through their import pointers
// (__imp__Name@bytes). slow_writes.S defines WriteFile's itself, pointing at
// the function below, which keeps the import library's from being linked;
// the real WriteFile is looked up in kernel32.dll. The pointer is in an
// assembly file because link-time optimisation drops a C++ definition of a
// symbol that only its own code generation refers to.
#include "platform/win32/kernel32.h"

extern "C" {
__declspec(dllimport) void* __stdcall GetModuleHandleW(const wchar_t* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
}

namespace {

using WriteFileFunction = int(__stdcall*)(void* file, const void* buffer, uint32_t count,
                                          uint32_t* written, void* overlapped);

// Per write to a disk file. A test's run of a few dozen writes then stays
// well inside the seconds Windows waits for a program to end after its
// console window is closed.
constexpr uint32_t delay_milliseconds = 120;

}  // namespace

extern "C" int __stdcall korvanel_slow_write_file(void* file, const void* buffer, uint32_t count,
                                                  uint32_t* written, void* overlapped) {
  if (GetFileType(file) == korvanel::win32::file_type_disk) Sleep(delay_milliseconds);
  const auto real = reinterpret_cast<WriteFileFunction>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WriteFile"));
  return real(file, buffer, count, written, overlapped);
}
