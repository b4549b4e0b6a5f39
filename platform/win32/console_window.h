// What both Windows programs do about the console window they run in.
#ifndef KORVANEL_PLATFORM_WIN32_CONSOLE_WINDOW_H
#define KORVANEL_PLATFORM_WIN32_CONSOLE_WINDOW_H

namespace korvanel::win32 {

// From now until `let_console_end_program`, Ctrl-C and Ctrl-Break are
// dropped, and closing the console window, logging off or shutting down end
// the program only once `let_console_end_program` is called (Windows waits a
// few seconds for that). For a stretch of work that must not be cut off
// half-way.
void hold_back_console_ends();
void let_console_end_program();

// Started from Explorer, a console program has a console window of its own,
// which would close before its last line could be read. Then, and only then
// (its console serves no other process, and standard input and output are
// that console), this asks for a key and waits for one (Shift, Ctrl, Alt or a
// Windows key pressed alone, as in Alt+Tab, is none); otherwise it returns at
// once.
void wait_for_a_key_in_a_console_of_its_own();

}  // namespace korvanel::win32

#endif  // KORVANEL_PLATFORM_WIN32_CONSOLE_WINDOW_H
