// The kernel32.dll functions korvanel's Windows programs call, declared here
// with the types they take, and the constants they are given. Every one is
// in the kernel32 of Windows XP, so the programs start on every Windows in
// use. The programs import from kernel32.dll alone.
//
// Handles are `void*`, BOOL results `int` (nonzero for success), DWORDs
// `uint32_t`, wide strings `wchar_t` (UTF-16). Structures the functions fill
// are passed as byte arrays and read field by field at the offsets given.
// What a function gives back through a pointer is read only after it
// succeeded, so the programs do not set it beforehand (WriteFile even sets
// its count to 0 before anything else).
#ifndef KORVANEL_PLATFORM_WIN32_KERNEL32_H
#define KORVANEL_PLATFORM_WIN32_KERNEL32_H

#include <stdint.h>

namespace korvanel::win32 {

inline void* const invalid_handle = reinterpret_cast<void*>(intptr_t(-1));

constexpr uint32_t std_input_handle = uint32_t(-10);
constexpr uint32_t std_output_handle = uint32_t(-11);

constexpr uint32_t generic_read = 0x80000000u;
constexpr uint32_t generic_write = 0x40000000u;
constexpr uint32_t file_share_read = 0x1;
constexpr uint32_t file_share_write = 0x2;
constexpr uint32_t file_share_delete = 0x4;
constexpr uint32_t create_new = 1;
constexpr uint32_t open_existing_disposition = 3;
constexpr uint32_t file_attribute_normal = 0x80;
// Lets CreateFileW open a directory (for its identity).
constexpr uint32_t file_flag_backup_semantics = 0x02000000;
constexpr uint32_t file_attribute_readonly = 0x1;
constexpr uint32_t file_attribute_directory = 0x10;
constexpr uint32_t invalid_file_attributes = 0xFFFFFFFFu;
constexpr uint32_t file_type_disk = 1;
constexpr uint32_t movefile_replace_existing = 0x1;
constexpr uint32_t movefile_write_through = 0x8;
constexpr uint32_t code_page_utf8 = 65001;
constexpr uint32_t mb_err_invalid_chars = 0x8;
constexpr uint32_t error_broken_pipe = 109;
constexpr uint32_t error_file_exists = 80;

// BY_HANDLE_FILE_INFORMATION, as GetFileInformationByHandle fills it.
constexpr uint32_t file_information_size = 52;
constexpr uint32_t file_information_volume = 28;      // dwVolumeSerialNumber
constexpr uint32_t file_information_index_high = 44;  // nFileIndexHigh
constexpr uint32_t file_information_index_low = 48;   // nFileIndexLow

// INPUT_RECORD as ReadConsoleInputW fills it: EventType (a WORD) first, and
// for a KEY_EVENT_RECORD the bKeyDown BOOL at 4.
constexpr uint32_t input_record_size = 20;
constexpr uint16_t key_event = 0x1;

constexpr uint32_t ctrl_c_event = 0;
constexpr uint32_t ctrl_break_event = 1;

}  // namespace korvanel::win32

extern "C" {
__declspec(dllimport) void* __stdcall GetStdHandle(uint32_t which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* buffer, uint32_t count,
                                              uint32_t* written, void* overlapped);
__declspec(dllimport) int __stdcall ReadFile(void* file, void* buffer, uint32_t count,
                                             uint32_t* read, void* overlapped);
__declspec(dllimport) void* __stdcall CreateFileW(const wchar_t* path, uint32_t access,
                                                  uint32_t share, void* security,
                                                  uint32_t disposition, uint32_t flags,
                                                  void* template_file);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) int __stdcall SetFilePointerEx(void* file, int64_t distance,
                                                     int64_t* position, uint32_t method);
__declspec(dllimport) int __stdcall SetEndOfFile(void* file);
__declspec(dllimport) uint32_t __stdcall GetFileType(void* file);
__declspec(dllimport) int __stdcall GetFileInformationByHandle(void* file, uint8_t* information);
__declspec(dllimport) uint32_t __stdcall GetFileAttributesW(const wchar_t* path);
__declspec(dllimport) int __stdcall FlushFileBuffers(void* file);
__declspec(dllimport) uint32_t __stdcall GetModuleFileNameW(void* module, wchar_t* path,
                                                            uint32_t size);
__declspec(dllimport) wchar_t* __stdcall GetCommandLineW();
__declspec(dllimport) int __stdcall MultiByteToWideChar(uint32_t code_page, uint32_t flags,
                                                        const char* text, int length,
                                                        wchar_t* wide, int wide_length);
__declspec(dllimport) int __stdcall WideCharToMultiByte(uint32_t code_page, uint32_t flags,
                                                        const wchar_t* wide, int wide_length,
                                                        char* text, int length,
                                                        const char* default_character,
                                                        int* default_used);
__declspec(dllimport) uint32_t __stdcall GetFullPathNameW(const wchar_t* path, uint32_t size,
                                                          wchar_t* full, wchar_t** file_part);
__declspec(dllimport) uint32_t __stdcall GetTickCount();
__declspec(dllimport) int __stdcall MoveFileExW(const wchar_t* from, const wchar_t* to,
                                                uint32_t flags);
__declspec(dllimport) int __stdcall DeleteFileW(const wchar_t* path);
__declspec(dllimport) int __stdcall SetConsoleCtrlHandler(int(__stdcall* handler)(uint32_t),
                                                          int add);
__declspec(dllimport) uint32_t __stdcall GetConsoleProcessList(uint32_t* processes,
                                                               uint32_t count);
__declspec(dllimport) int __stdcall GetConsoleMode(void* console, uint32_t* mode);
__declspec(dllimport) int __stdcall FlushConsoleInputBuffer(void* console);
__declspec(dllimport) int __stdcall WriteConsoleW(void* console, const wchar_t* characters,
                                                  uint32_t count, uint32_t* written,
                                                  void* reserved);
__declspec(dllimport) int __stdcall ReadConsoleW(void* console, wchar_t* characters,
                                                 uint32_t count, uint32_t* read, void* control);
__declspec(dllimport) int __stdcall ReadConsoleInputW(void* console, uint8_t* records,
                                                      uint32_t count, uint32_t* read);
__declspec(dllimport) void __stdcall Sleep(uint32_t milliseconds);
__declspec(dllimport) uint32_t __stdcall GetLastError();
[[noreturn]] __declspec(dllimport) void __stdcall ExitProcess(uint32_t code);
}

#endif  // KORVANEL_PLATFORM_WIN32_KERNEL32_H
