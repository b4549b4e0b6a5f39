// Entry of the Windows Patcher: Windows starts the program here, with no C
// runtime in front of it.
#include "patcher/patcher.h"
#include "platform/win32/console_window.h"
#include "platform/win32/kernel32.h"

extern "C" [[noreturn]] void korvanel_windows_start() {
  // Stopped between two records, the run would leave the target half-patched
  // and say nothing; a run takes well under the few seconds Windows waits.
  korvanel::win32::hold_back_console_ends();
  korvanel::patcher::run(nullptr);
  korvanel::win32::let_console_end_program();
  korvanel::win32::wait_for_a_key_in_a_console_of_its_own();
  ExitProcess(0);
}
