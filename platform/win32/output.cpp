// The maker's output file on Windows, and the same-file question. A disk file
// is written under a temporary name in its directory and moved into place
// once complete, so the name never shows a half-written patch executable and
// an older file of that name survives every failure. A device (NUL, CON) is
// written directly: there is no directory entry to protect.
#include "format/code_page_437.h"
#include "platform/buffered/buffered_files.h"
#include "platform/buffered/primitives.h"
#include "platform/guard_window.h"
#include "platform/maker_services.h"
#include "platform/win32/console_window.h"
#include "platform/win32/handles.h"
#include "platform/win32/kernel32.h"

namespace korvanel::os {
namespace {

using win32::path_capacity;

// The run's one output: where it goes, and the temporary file that stands in
// for it until it is complete (empty when written directly).
wchar_t final_path[path_capacity];
wchar_t temporary_path[path_capacity];

// The temporary file's name, kvlXXXX.tmp with four hexadecimal digits, as
// GetTempFileNameW names them; made here, since GetTempFileNameW takes no
// directory of more than 246 characters.
constexpr uint32_t temporary_name_length = 11;

// Creates a new file of a name kvlXXXX.tmp that no file has, written at
// `name` (behind the directory part of temporary_path), and returns it open
// for writing, or invalid_handle.
void* create_temporary(wchar_t* name) {
  static const wchar_t pattern[] = L"kvl0000.tmp";
  static const char digits[] = "0123456789ABCDEF";
  const uint32_t start = GetTickCount();
  for (uint32_t attempt = 0; attempt <= 0xFFFF; ++attempt) {
    const uint32_t unique = (start + attempt) & 0xFFFF;
    for (uint32_t i = 0; i <= temporary_name_length; ++i) name[i] = pattern[i];
    for (uint32_t i = 0; i < 4; ++i) name[3 + i] = wchar_t(digits[unique >> (12 - 4 * i) & 0xF]);
    void* const file = CreateFileW(temporary_path, win32::generic_write, 0, nullptr,
                                   win32::create_new, win32::file_attribute_normal, nullptr);
    if (file != win32::invalid_handle || GetLastError() != win32::error_file_exists) {
      return file;
    }
  }
  return win32::invalid_handle;
}

// Whether the UTF-8 `path` and `other`, its text in `other_code_page`, name
// the same file.
bool same_file_as(const char* path, const char* other, uint32_t other_code_page) {
  primitive::FileIdentity named;
  primitive::FileIdentity other_named;
  return win32::identify_path(path, win32::code_page_utf8, named) &&
         win32::identify_path(other, other_code_page, other_named) &&
         primitive::same_identity(named, other_named);
}

// While the temporary file exists, Ctrl-C is dropped and a closing console
// waits until the file is put in place or removed, so an interrupted maker
// leaves nothing behind; the run takes a moment at most.
void drop_temporary() {
  if (temporary_path[0] == 0) return;
  DeleteFileW(temporary_path);
  temporary_path[0] = 0;
  win32::let_console_end_program();
}

}  // namespace

bool same_file(const char* path, const char* other_path) {
  return same_file_as(path, other_path, win32::code_page_utf8);
}

// The directory part, up to and with the last '\', '/' or ':', with "."
// behind it ("Z:." for "Z:", "..\HERE\." for "..\HERE\"), is resolved by
// GetFullPathNameW and compared with "." as a file: by volume and file
// index, which neither letter case nor a drive's spelling changes.
const char* name_in_current_directory(const char* path) {
  static char directory[3 * path_capacity];
  uint32_t end = 0;
  for (uint32_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') end = i + 1;
  }
  if (end == 0) return path;
  if (end + 2 > sizeof directory) return nullptr;
  for (uint32_t i = 0; i < end; ++i) directory[i] = path[i];
  directory[end] = '.';
  directory[end + 1] = '\0';
  return same_file(directory, ".") ? path + end : nullptr;
}

// A DOS name's bytes are in code page 437, as open_target reads them.
bool names_target(const char* path, const char* dos_name) {
  return same_file_as(path, dos_name, format::code_page_437);
}

bool create_output(const char* path, Handle& handle) {
  temporary_path[0] = 0;
  // A ':' anywhere but behind a drive letter (C:, \\?\C:) names an
  // alternate data stream (OUT.EXE:s) or nothing: refused, before a
  // temporary file is named from a directory part that would end at it.
  const uint32_t drive = path[0] == '\\' && path[1] == '\\' && path[2] == '?' ? 5 : 1;
  for (uint32_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] != ':') continue;
    const char letter = i == drive ? char(path[i - 1] | 0x20) : '\0';
    if (letter < 'a' || letter > 'z') return false;
  }
  if (path[0] == '\0' || !win32::widen(path, win32::code_page_utf8, final_path) ||
      !win32::in_long_form(final_path)) {
    return false;
  }

  // An existing read-only file or a directory is refused, as opening it for
  // writing would be. Opening an existing file does not change it; only a
  // device stays open.
  const uint32_t attributes = GetFileAttributesW(final_path);
  if (attributes != win32::invalid_file_attributes &&
      (attributes & (win32::file_attribute_readonly | win32::file_attribute_directory)) != 0) {
    return false;
  }
  void* const existing = CreateFileW(final_path, win32::generic_write,
                                     win32::file_share_read | win32::file_share_write, nullptr,
                                     win32::open_existing_disposition, 0, nullptr);
  if (existing != win32::invalid_handle) {
    if (GetFileType(existing) != win32::file_type_disk) {
      return win32::adopt_handle(existing, handle);
    }
    CloseHandle(existing);
  }

  // The temporary file goes into the output's directory: its part ends
  // behind the last '\', '/' or ':'; none is the current directory.
  uint32_t length = 0;
  uint32_t directory_length = 0;
  for (; final_path[length] != 0; ++length) {
    const wchar_t c = final_path[length];
    if (c == L'\\' || c == L'/' || c == L':') directory_length = length + 1;
  }
  if (directory_length + temporary_name_length >= path_capacity) return false;
  for (uint32_t i = 0; i < directory_length; ++i) temporary_path[i] = final_path[i];
  win32::hold_back_console_ends();
  void* const file = create_temporary(temporary_path + directory_length);
  // A name it could not create may be another's file: nothing to remove.
  if (file == win32::invalid_handle) {
    temporary_path[0] = 0;
    win32::let_console_end_program();
    return false;
  }
  if (!win32::adopt_handle(file, handle)) {
    drop_temporary();
    return false;
  }
  return true;
}

bool finish_output(Handle handle) {
  // What the buffered layer holds goes out first; the data must be on the
  // disk before the name points at it.
  const bool written = buffered::release(handle);
  if (temporary_path[0] == 0) return primitive::close(handle) && written;
  const bool flushed = written && primitive::commit(handle);
  const bool closed = primitive::close(handle);
  if (flushed && closed &&
      MoveFileExW(temporary_path, final_path,
                  win32::movefile_replace_existing | win32::movefile_write_through) != 0) {
    temporary_path[0] = 0;
    win32::let_console_end_program();
    return true;
  }
  drop_temporary();
  return false;
}

void abandon_output(Handle handle) {
  close(handle);
  drop_temporary();
}

// One window for the records' whole reach.
void guard_window(uint8_t*& bytes, uint8_t*& bits, uint32_t& size) {
  StaticGuardWindow<whole_reach_window_size>::give(bytes, bits, size);
}

}  // namespace korvanel::os
