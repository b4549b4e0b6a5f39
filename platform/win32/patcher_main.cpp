// Entry of the Windows Patcher: Windows starts the program here, with no C
// runtime in front of it.
#include "patcher/patcher.h"
#include "platform/win32/command_line.h"
#include "platform/win32/console_window.h"
#include "platform/win32/handles.h"
#include "platform/win32/kernel32.h"

namespace {

// A command line has at most 32,767 UTF-16 characters; each argument ends
// with a NUL here, and in UTF-8 a character takes up to three bytes.
constexpr uint32_t line_capacity = 32768;
wchar_t split[line_capacity + 1];
char given_path[3 * line_capacity];

}  // namespace

extern "C" [[noreturn]] void korvanel_windows_start() {
  // Stopped between two records, the run would leave the target half-patched
  // and say nothing; a run takes well under the few seconds Windows waits.
  korvanel::win32::hold_back_console_ends();
  // Argument 1, when given, is the target: a file dropped onto the patch
  // executable in Explorer comes as its full path, quoted. Split by the rules
  // the maker's command line follows, and in UTF-8, the seam's spelling.
  const uint32_t arguments = korvanel::win32::split_command_line(GetCommandLineW(), split) - 1;
  const wchar_t* first = split;
  while (*first != 0) ++first;
  if (arguments == 0 || !korvanel::win32::narrow(first + 1, given_path, sizeof given_path)) {
    given_path[0] = '\0';
  }
  korvanel::patcher::run(nullptr, arguments, arguments != 0 ? given_path : nullptr);
  korvanel::win32::let_console_end_program();
  korvanel::win32::wait_for_a_key_in_a_console_of_its_own();
  ExitProcess(0);
}
