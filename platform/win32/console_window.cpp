#include "platform/win32/console_window.h"

#include "format/bytes.h"
#include "platform/patcher_console.h"
#include "platform/win32/kernel32.h"

namespace korvanel::win32 {
namespace {

// A KEY_EVENT_RECORD's wVirtualKeyCode, and the keys that only change
// another key or move to another window (Shift, Ctrl, Alt; the two Windows
// keys): pressed alone, as in Alt+Tab, they answer no question.
constexpr uint32_t key_code_offset = 10;
constexpr uint8_t first_modifier_key = 0x10;  // VK_SHIFT, then VK_CONTROL, VK_MENU
constexpr uint8_t first_windows_key = 0x5B;   // VK_LWIN, then VK_RWIN

// Whether console events are held back now.
volatile bool holding = false;
bool handler_installed = false;

// Called by Windows on a thread of its own. Returning 0 passes the event on
// to the default handler, which ends the program.
int __stdcall on_console_event(uint32_t event) {
  if (event == ctrl_c_event || event == ctrl_break_event) return holding ? 1 : 0;
  while (holding) Sleep(10);
  return 0;
}

}  // namespace

void hold_back_console_ends() {
  holding = true;
  if (!handler_installed) handler_installed = SetConsoleCtrlHandler(on_console_event, 1) != 0;
}

void let_console_end_program() { holding = false; }

void wait_for_a_key_in_a_console_of_its_own() {
  uint32_t processes[2];
  uint32_t mode;
  void* const input = GetStdHandle(std_input_handle);
  if (GetConsoleProcessList(processes, 2) != 1 ||
      !GetConsoleMode(GetStdHandle(std_output_handle), &mode) || !GetConsoleMode(input, &mode)) {
    return;
  }
  os::print_string("\r\nPress any key to close this window.$");
  FlushConsoleInputBuffer(input);
  for (;;) {
    uint8_t record[input_record_size];
    uint32_t read;
    if (!ReadConsoleInputW(input, record, 1, &read)) return;
    const uint16_t type = format::load_u16_le(record);
    const bool key_down = format::load_u32_le(record + 4) != 0;
    const uint8_t key = record[key_code_offset];  // every key code is below 0x100
    const bool modifier = uint8_t(key - first_modifier_key) <= 2 ||
                          uint8_t(key - first_windows_key) <= 1;
    if (read == 1 && type == key_event && key_down && !modifier) return;
  }
}

}  // namespace korvanel::win32
