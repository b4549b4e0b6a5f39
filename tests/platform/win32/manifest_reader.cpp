// A Windows program for the tests: reads the application manifest of another
// program as the system does, by making an activation context from that
// file's manifest resource (RT_MANIFEST, name 1), and writes what the system
// took from it to standard output, one line:
//
//   run level N, ui access N, longPathAware TEXT
//
// N is the number of ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION's fields
// (RunLevel 1 is asInvoker, 0 unspecified) and TEXT the setting's value, or
// "-" when the manifest has none.
//
// Usage: MANIFEST.EXE PROGRAM
// Exits with 0 when it read the manifest, 1 when the system made no
// activation context of it (no manifest, or one it could not parse), 2 when
// its arguments are not understood.
#include "format/bytes.h"
#include "platform/win32/command_line.h"
#include "platform/win32/kernel32.h"

extern "C" {
__declspec(dllimport) void* __stdcall CreateActCtxW(const uint8_t* context);
__declspec(dllimport) int __stdcall QueryActCtxW(uint32_t flags, void* context, void* subject,
                                                 uint32_t information_class, uint8_t* buffer,
                                                 uint32_t size, uint32_t* written);
__declspec(dllimport) int __stdcall QueryActCtxSettingsW(uint32_t flags, void* context,
                                                         const wchar_t* settings_namespace,
                                                         const wchar_t* name, wchar_t* buffer,
                                                         uint32_t size, uint32_t* written);
}

namespace {

using namespace korvanel::win32;
using korvanel::format::load_u32_le;
using korvanel::format::store_u32_le;

// ACTCTXW on a 32-bit Windows: cbSize, dwFlags, lpSource,
// wProcessorArchitecture and wLangId, lpAssemblyDirectory, lpResourceName,
// lpApplicationName, hModule.
constexpr uint32_t context_size = 32;
constexpr uint32_t context_flags = 4;
constexpr uint32_t context_source = 8;
constexpr uint32_t context_resource_name = 20;
constexpr uint32_t resource_name_valid = 0x8;  // ACTCTX_FLAG_RESOURCE_NAME_VALID
constexpr uint32_t run_level_information = 5;  // RunlevelInformationInActivationContext

wchar_t split[1024];
char line[256];
uint32_t line_length = 0;

void add(const char* text) {
  while (*text != 0 && line_length < sizeof line) line[line_length++] = *text++;
}

void add_number(uint32_t value) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0 && line_length < sizeof line) line[line_length++] = digits[--count];
}

}  // namespace

extern "C" [[noreturn]] void korvanel_windows_start() {
  const wchar_t* const command_line = GetCommandLineW();
  uint32_t length = 0;
  while (command_line[length] != 0) ++length;
  if (length >= sizeof split / sizeof split[0] ||
      split_command_line(command_line, split) != 2) {
    ExitProcess(2);
  }
  const wchar_t* program = split;
  while (*program != 0) ++program;
  ++program;

  uint8_t request[context_size] = {};
  store_u32_le(request, context_size);
  store_u32_le(request + context_flags, resource_name_valid);
  store_u32_le(request + context_source, uint32_t(uintptr_t(program)));
  store_u32_le(request + context_resource_name, 1);  // MAKEINTRESOURCE(1)
  void* const context = CreateActCtxW(request);
  if (context == invalid_handle) ExitProcess(1);

  // ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION: ulFlags, RunLevel, UiAccess.
  uint8_t run_level[12] = {};
  uint32_t written = 0;
  if (!QueryActCtxW(0, context, nullptr, run_level_information, run_level, sizeof run_level,
                    &written)) {
    ExitProcess(1);
  }
  wchar_t setting[32] = {};
  const bool has_setting =
      QueryActCtxSettingsW(0, context, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                           L"longPathAware", setting, 31, &written) != 0;

  add("run level ");
  add_number(load_u32_le(run_level + 4));
  add(", ui access ");
  add_number(load_u32_le(run_level + 8));
  add(", longPathAware ");
  if (!has_setting || setting[0] == 0) add("-");
  for (uint32_t i = 0; has_setting && setting[i] != 0 && i < 31; ++i) {
    char character[2] = {char(setting[i] < 0x80 ? setting[i] : '?'), 0};
    add(character);
  }
  add("\r\n");
  uint32_t put = 0;
  WriteFile(GetStdHandle(std_output_handle), line, line_length, &put, nullptr);
  ExitProcess(0);
}
