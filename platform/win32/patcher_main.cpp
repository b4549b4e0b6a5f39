// Entry of the Windows Patcher: Windows starts the program here, with no C
// runtime in front of it.
#include "patcher/patcher.h"
#include "platform/patcher_console.h"
#include "platform/win32/kernel32.h"

namespace {

// Set when the run is over, so that a console closing under it may end the
// program from then on.
volatile bool run_over = false;

// Stopped between two records, the run would leave the target half-patched
// and say nothing. Ctrl-C and Ctrl-Break are dropped; closing the console
// window, logging off or shutting down end the program once the run is over
// (Windows waits a few seconds for this handler, and a run takes less).
int __stdcall hold_back(uint32_t event) {
  if (event == korvanel::win32::ctrl_c_event || event == korvanel::win32::ctrl_break_event) {
    return 1;
  }
  while (!run_over) Sleep(10);
  return 0;
}

// Started from Explorer, the Patcher has a console window of its own, which
// would close before its last line could be read. Then, and only then (its
// console serves no other process, and standard output is that console), it
// waits for a key.
void wait_for_a_key_in_a_console_of_its_own() {
  uint32_t processes[2];
  uint32_t mode = 0;
  void* const input = GetStdHandle(korvanel::win32::std_input_handle);
  if (GetConsoleProcessList(processes, 2) != 1 ||
      !GetConsoleMode(GetStdHandle(korvanel::win32::std_output_handle), &mode) ||
      !GetConsoleMode(input, &mode)) {
    return;
  }
  korvanel::os::print_string("\r\nPress any key to close this window.$");
  FlushConsoleInputBuffer(input);
  for (;;) {
    uint8_t record[korvanel::win32::input_record_size];
    uint32_t read = 0;
    if (!ReadConsoleInputW(input, record, 1, &read)) return;
    const uint16_t type = uint16_t(record[0] | record[1] << 8);
    const bool key_down = record[4] != 0 || record[5] != 0 || record[6] != 0 || record[7] != 0;
    if (read == 1 && type == korvanel::win32::key_event && key_down) return;
  }
}

}  // namespace

extern "C" [[noreturn]] void korvanel_windows_start() {
  SetConsoleCtrlHandler(hold_back, 1);
  korvanel::patcher::run(nullptr);
  run_over = true;
  wait_for_a_key_in_a_console_of_its_own();
  ExitProcess(0);
}
