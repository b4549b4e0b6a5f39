// Entry of the Windows maker: Windows starts the program here, with no C
// runtime in front of it. Splits the command line into arguments by the
// Windows rules, runs the maker and exits with the run's status.
#include "maker/maker.h"
#include "platform/win32/command_line.h"
#include "platform/win32/console_window.h"
#include "platform/win32/handles.h"
#include "platform/win32/kernel32.h"

namespace {

// A command line has at most 32,767 UTF-16 characters; each argument ends
// with a NUL here, and in UTF-8 a character takes up to three bytes.
constexpr uint32_t line_capacity = 32768;
wchar_t split[line_capacity + 1];
char arguments_text[3 * line_capacity];
const char* arguments[line_capacity / 2 + 1];

}  // namespace

extern "C" [[noreturn]] void korvanel_windows_start() {
  const uint32_t count = korvanel::win32::split_command_line(GetCommandLineW(), split);
  // Each argument in UTF-8, the seam's spelling of paths.
  const wchar_t* wide = split;
  char* text = arguments_text;
  const char* const text_end = arguments_text + sizeof arguments_text;
  for (uint32_t i = 0; i < count; ++i) {
    arguments[i] = text;
    if (!korvanel::win32::narrow(wide, text, uint32_t(text_end - text))) text[0] = '\0';
    while (*text != '\0') ++text;
    ++text;
    while (*wide != 0) ++wide;
    ++wide;
  }
  const int status = korvanel::maker::run(int(count), arguments);
  // Double-clicked, the maker would show its usage and vanish.
  korvanel::win32::wait_for_a_key_in_a_console_of_its_own();
  ExitProcess(uint32_t(status));
}
