// A Windows program for the console window tests: `CONREAD.EXE NAME.EXE`
// attaches to the console of the running process whose program is NAME.EXE
// and writes what that console's screen buffer shows into SCREEN.TXT in its
// current directory: the rows from the top down to the cursor's, each with its
// trailing blanks cut and ended by LF, in UTF-8 (each UTF-16 unit as it is:
// a character beyond the first 65,536 shows as its two halves), and a NUL,
// which a console shows as a blank, as a blank. Without a name it reads the
// console it was started in.
//
// Exit code 0 when it wrote the file; 1 when no such process runs, 2 when it
// could not attach to its console, 3 when the buffer could not be read or
// the file written.
#include "platform/win32/kernel32.h"

extern "C" {
__declspec(dllimport) void* __stdcall CreateToolhelp32Snapshot(uint32_t flags, uint32_t process);
__declspec(dllimport) int __stdcall Process32FirstW(void* snapshot, uint8_t* entry);
__declspec(dllimport) int __stdcall Process32NextW(void* snapshot, uint8_t* entry);
__declspec(dllimport) int __stdcall FreeConsole();
__declspec(dllimport) int __stdcall AttachConsole(uint32_t process);
__declspec(dllimport) int __stdcall GetConsoleScreenBufferInfo(void* console, uint8_t* info);
__declspec(dllimport) int __stdcall ReadConsoleOutputCharacterW(void* console, wchar_t* text,
                                                                uint32_t length, uint32_t at,
                                                                uint32_t* read);
}

namespace {

using namespace korvanel::win32;

constexpr uint32_t snapshot_processes = 0x2;  // TH32CS_SNAPPROCESS
constexpr uint32_t create_always = 2;  // CREATE_ALWAYS
// PROCESSENTRY32W: dwSize first, th32ProcessID at 8, szExeFile at 36.
constexpr uint32_t process_entry_size = 556;
constexpr uint32_t process_entry_id = 8;
constexpr uint32_t process_entry_name = 36;
// CONSOLE_SCREEN_BUFFER_INFO: dwSize (X, Y) first, dwCursorPosition's Y at 6.
constexpr uint32_t buffer_info_size = 22;
constexpr uint32_t buffer_info_cursor_row = 6;
constexpr uint32_t most_columns = 512;

uint32_t load_u32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c; }

// The last word of the command line: the program name to look for, or an
// empty text when the line has only the reader's own name.
const wchar_t* wanted_name() {
  const wchar_t* line = GetCommandLineW();
  const wchar_t* word = line;
  bool quoted = false;
  // Past the reader's own name, which wine may quote.
  for (; *line != 0 && (quoted || *line != L' '); ++line) {
    if (*line == L'"') quoted = !quoted;
  }
  for (word = line; *line != 0; ++line) {
    if (*line == L' ') word = line + 1;
  }
  return word;
}

bool same_name(const wchar_t* name, const uint8_t* entry_name) {
  for (uint32_t i = 0;; ++i) {
    const wchar_t c = wchar_t(entry_name[2 * i] | entry_name[2 * i + 1] << 8);
    if (upper(c) != upper(name[i])) return false;
    if (c == 0) return true;
  }
}

// The id of a running process of that program, or 0.
uint32_t process_of(const wchar_t* name) {
  void* const snapshot = CreateToolhelp32Snapshot(snapshot_processes, 0);
  if (snapshot == invalid_handle) return 0;
  uint8_t entry[process_entry_size] = {};
  entry[0] = uint8_t(process_entry_size);
  entry[1] = uint8_t(process_entry_size >> 8);
  uint32_t found = 0;
  for (int more = Process32FirstW(snapshot, entry); more && found == 0;
       more = Process32NextW(snapshot, entry)) {
    if (same_name(name, entry + process_entry_name)) found = load_u32(entry + process_entry_id);
  }
  CloseHandle(snapshot);
  return found;
}

bool write_all(void* file, const char* bytes, uint32_t count) {
  uint32_t written = 0;
  return WriteFile(file, bytes, count, &written, nullptr) && written == count;
}

int read_screen() {
  void* const console =
      CreateFileW(L"CONOUT$", generic_read | generic_write, file_share_read | file_share_write,
                  nullptr, open_existing_disposition, 0, nullptr);
  uint8_t info[buffer_info_size];
  if (console == invalid_handle || !GetConsoleScreenBufferInfo(console, info)) return 3;
  uint32_t columns = uint32_t(info[0] | info[1] << 8);
  if (columns > most_columns) columns = most_columns;
  const uint32_t last_row = uint32_t(info[buffer_info_cursor_row] | info[buffer_info_cursor_row + 1] << 8);
  void* const file = CreateFileW(L"SCREEN.TXT", generic_write, 0, nullptr, create_always,
                                 file_attribute_normal, nullptr);
  if (file == invalid_handle) return 3;
  bool ok = true;
  for (uint32_t row = 0; ok && row <= last_row; ++row) {
    wchar_t text[most_columns];
    uint32_t read = 0;
    ok = ReadConsoleOutputCharacterW(console, text, columns, row << 16, &read) != 0;
    char line[3 * most_columns + 1];
    uint32_t length = 0;
    uint32_t at = 0;
    for (uint32_t i = 0; ok && i < read; ++i) {
      const uint32_t c = text[i] == 0 ? L' ' : text[i];
      if (c < 0x80) {
        line[at++] = char(c);
      } else if (c < 0x800) {
        line[at++] = char(0xC0 | c >> 6);
        line[at++] = char(0x80 | (c & 0x3F));
      } else {
        line[at++] = char(0xE0 | c >> 12);
        line[at++] = char(0x80 | (c >> 6 & 0x3F));
        line[at++] = char(0x80 | (c & 0x3F));
      }
      if (c != L' ') length = at;
    }
    line[length++] = '\n';
    ok = ok && write_all(file, line, length);
  }
  ok = CloseHandle(file) && ok;
  return ok ? 0 : 3;
}

}  // namespace

extern "C" [[noreturn]] void korvanel_windows_start() {
  const wchar_t* const name = wanted_name();
  if (*name != 0) {
    const uint32_t process = process_of(name);
    if (process == 0) ExitProcess(1);
    FreeConsole();
    if (!AttachConsole(process)) ExitProcess(2);
  }
  ExitProcess(uint32_t(read_screen()));
}
