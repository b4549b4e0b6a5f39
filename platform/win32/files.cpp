// The file services of platform/files.h on Windows: the opens, and the plain
// calls under the buffered file layer (platform/buffered), which serves every
// other file service. Paths of the seam are UTF-8 and go to the
// wide-character calls, so any name Windows allows can be opened; a target
// name from a patch is a DOS name, whose bytes are in code page 437
// (format/code_page_437.h), whatever this Windows' own OEM code page is.
#include "format/bytes.h"
#include "format/code_page_437.h"
#include "platform/buffered/buffered_files.h"
#include "platform/buffered/primitives.h"
#include "platform/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/kernel32.h"
#include "platform/win32/long_form.h"

namespace korvanel::win32 {
namespace {

// Both programs have at most three files open at a time.
constexpr os::Handle table_size = 8;
void* table[table_size];

// Wide paths of the opens; one at a time is ever in use. The full path of
// one, on its way to its long form.
wchar_t wide_path[path_capacity];
wchar_t full_path[path_capacity];
// The path identify_path opens.
wchar_t scratch[path_capacity];

bool open_wide(const wchar_t* path, os::Access access, os::Handle& handle) {
  const uint32_t rights = access == os::Access::read_write ? generic_read | generic_write
                                                           : generic_read;
  // Others may read the file while we have it, as DOS's compatibility mode
  // lets them; a file that another program holds for writing is refused.
  void* const file = CreateFileW(path, rights, file_share_read, nullptr,
                                 open_existing_disposition, file_attribute_normal, nullptr);
  if (file == invalid_handle) return false;
  // DOS opens files only: a device (CON, NUL) or pipe is no file to patch.
  if (GetFileType(file) != file_type_disk) {
    CloseHandle(file);
    return false;
  }
  return adopt_handle(file, handle);
}

// The code page of a target's name: a DOS name's bytes are code page 437,
// a given path is UTF-8, as every path of the seam.
uint32_t code_page_of(os::TargetNaming naming) {
  return naming == os::TargetNaming::dos_name ? format::code_page_437 : code_page_utf8;
}

// Writes to `wide` the path `path`, its text in `code_page`, in the long
// form where its full path needs it; the one conversion of the opens and of
// identify_path.
bool widen_in_long_form(const char* path, uint32_t code_page, wchar_t* wide) {
  return widen(path, code_page, wide) && in_long_form(wide);
}

// Opens the file `path`, its text in `code_page`, in the long form where its
// full path needs it.
bool open_in(const char* path, uint32_t code_page, os::Access access, os::Handle& handle) {
  return widen_in_long_form(path, code_page, wide_path) && open_wide(wide_path, access, handle);
}

}  // namespace

void* native_handle(os::Handle handle) {
  return handle < table_size && table[handle] != nullptr ? table[handle] : invalid_handle;
}

namespace {

// Where each handle's own file pointer stands, as far as this file knows, or
// unknown_pointer. Reads and writes at a position move the pointer there with
// SetFilePointerEx only when it stands elsewhere, then call ReadFile and
// WriteFile without an OVERLAPPED. A position in an OVERLAPPED would spare the
// seek, but Windows then completes each call as an asynchronous request
// (under wine, a round trip to its server per call); the Patcher's and the
// maker's requests mostly run on from the previous one, so most need no seek.
// The calls at a position and the seeks keep track; the plain calls are for
// the handles the buffered layer does not track, which never take one. A
// handle that is not open has a slot of another, which costs that one a seek
// at most: its own calls fail.
constexpr int64_t unknown_pointer = -1;
static_assert((table_size & (table_size - 1)) == 0, "slots are found by a mask");
int64_t pointer[table_size];

int64_t& pointer_of(os::Handle handle) { return pointer[handle & (table_size - 1)]; }

// One ReadFile (or, when `write`, WriteFile) of `count` bytes at `at`, the
// pointer moved there first unless it stands there.
bool transfer_at(os::Handle handle, bool write, uint8_t* buffer, uint32_t count, int64_t at,
                 uint32_t& done) {
  int64_t& known = pointer_of(handle);
  void* const file = native_handle(handle);
  if (known != at) {
    known = unknown_pointer;
    if (SetFilePointerEx(file, at, nullptr, uint32_t(os::Origin::start)) == 0) return false;
  }
  const bool ok = (write ? WriteFile(file, buffer, count, &done, nullptr)
                         : ReadFile(file, buffer, count, &done, nullptr)) != 0;
  // A failed call leaves the pointer where Windows says.
  known = ok ? at + done : unknown_pointer;
  return ok;
}

}  // namespace

bool adopt_handle(void* file, os::Handle& handle) {
  if (file == invalid_handle) return false;
  for (os::Handle slot = 0; slot < table_size; ++slot) {
    if (table[slot] == nullptr) {
      table[slot] = file;
      // An open leaves the pointer at the file's start.
      pointer[slot] = 0;
      handle = slot;
      os::buffered::track(handle);
      return true;
    }
  }
  CloseHandle(file);
  return false;
}

bool identify(void* file, os::primitive::FileIdentity& identity) {
  uint8_t information[file_information_size];
  if (!GetFileInformationByHandle(file, information)) return false;
  identity.volume = format::load_u32_le(information + file_information_volume);
  identity.file = uint64_t(format::load_u32_le(information + file_information_index_high)) << 32 |
                  format::load_u32_le(information + file_information_index_low);
  return true;
}

bool identify_path(const char* path, uint32_t code_page, os::primitive::FileIdentity& identity) {
  if (!widen_in_long_form(path, code_page, scratch)) return false;
  // No rights asked and every sharing allowed: a file that others hold open,
  // the running program's own among them, is identified too; and a
  // directory, which opens only with backup semantics.
  void* const file =
      CreateFileW(scratch, 0, file_share_read | file_share_write | file_share_delete, nullptr,
                  open_existing_disposition, file_flag_backup_semantics, nullptr);
  if (file == invalid_handle) return false;
  const bool known = identify(file, identity);
  CloseHandle(file);
  return known;
}

bool widen(const char* path, uint32_t code_page, wchar_t* wide) {
  // A byte that is no character of the code page fails the conversion, so that
  // no other name is opened in its place.
  return MultiByteToWideChar(code_page, mb_err_invalid_chars, path, -1, wide,
                             int(path_capacity)) > 0;
}

bool in_long_form(wchar_t* wide) {
  if (wide[0] == L'\\' && wide[1] == L'\\' && wide[2] == L'?') return true;
  const uint32_t full = GetFullPathNameW(wide, path_capacity, full_path, nullptr);
  if (full == 0 || full + long_form_prefix_room >= path_capacity) return false;
  if (needs_long_form(full)) long_form(full_path, full, wide);
  return true;
}

bool narrow(const wchar_t* wide, char* text, uint32_t capacity) {
  return WideCharToMultiByte(code_page_utf8, 0, wide, -1, text, int(capacity), nullptr,
                             nullptr) > 0;
}

}  // namespace korvanel::win32

namespace korvanel::os {

using win32::native_handle;

// --- The plain calls under the buffered layer ---------------------------------

bool primitive::identify_regular_file(Handle handle, FileIdentity& identity) {
  void* const file = native_handle(handle);
  return file != win32::invalid_handle && GetFileType(file) == win32::file_type_disk &&
         win32::identify(file, identity);
}

// The pointer moved to the end tells the length: one import fewer than
// GetFileSizeEx. The layer asks only its tracked handles for a length, which
// take the calls at a position alone, and those know where the seek left the
// pointer.
bool primitive::file_size(Handle handle, int64_t& size) {
  return seek(handle, Origin::end, 0, size);
}

// A read from the end or past it succeeds with nothing delivered.
bool primitive::read_at(Handle handle, uint8_t* buffer, uint32_t count, int64_t at,
                        uint32_t& done) {
  return win32::transfer_at(handle, false, buffer, count, at, done);
}

bool primitive::write_at(Handle handle, const uint8_t* data, uint32_t count, int64_t at,
                         uint32_t& done) {
  // WriteFile only reads the buffer.
  return win32::transfer_at(handle, true, const_cast<uint8_t*>(data), count, at, done);
}

bool primitive::read(Handle handle, uint8_t* buffer, uint16_t count, uint16_t& done) {
  uint32_t got = 0;
  // The end of a pipe is a broken pipe to ReadFile.
  const bool ok = ReadFile(native_handle(handle), buffer, count, &got, nullptr) != 0 ||
                  GetLastError() == win32::error_broken_pipe;
  done = uint16_t(got);
  return ok;
}

bool primitive::write(Handle handle, const uint8_t* data, uint16_t count, uint16_t& done) {
  uint32_t put;
  const bool ok = WriteFile(native_handle(handle), data, count, &put, nullptr) != 0;
  done = uint16_t(put);
  return ok;
}

bool primitive::seek(Handle handle, Origin origin, int64_t distance, int64_t& position) {
  // FILE_BEGIN, FILE_CURRENT and FILE_END have the origins' numbers. Windows
  // refuses a position before the start, as this call must. A failed seek
  // leaves the pointer where Windows says.
  const bool ok =
      SetFilePointerEx(native_handle(handle), distance, &position, uint32_t(origin)) != 0;
  win32::pointer_of(handle) = ok ? position : win32::unknown_pointer;
  return ok;
}

// SetEndOfFile cuts the file at the handle's own position, which stays there.
bool primitive::set_length(Handle handle, int64_t length) {
  int64_t position = 0;
  return seek(handle, Origin::start, length, position) && SetEndOfFile(native_handle(handle)) != 0;
}

bool primitive::commit(Handle handle) { return FlushFileBuffers(native_handle(handle)) != 0; }

bool primitive::close(Handle handle) {
  void* const file = native_handle(handle);
  if (file == win32::invalid_handle) return false;
  win32::table[handle] = nullptr;
  return CloseHandle(file) != 0;
}

// --- Opens ------------------------------------------------------------------------

// Every input of the maker opens here (its own file, the IPS file), in the
// long form where its full path needs it.
bool open_existing(const char* path, Access access, Handle& handle) {
  return win32::open_in(path, win32::code_page_utf8, access, handle);
}

const char* own_file_path(const char*) {
  // The path Windows loaded the program from, whatever the command line said.
  static char path[3 * win32::path_capacity];
  const uint32_t length = GetModuleFileNameW(nullptr, win32::wide_path, win32::path_capacity);
  if (length == 0 || length >= win32::path_capacity) return nullptr;
  return win32::narrow(win32::wide_path, path, sizeof path) ? path : nullptr;
}

// Windows resolves a DOS name as DOS does: '\' separates directories and
// letter case does not matter. A read-only file cannot be opened for
// writing, whoever runs the program. A dropped file's full path, which
// Explorer gives, may be too long for the wide calls but in the long form,
// as every input's.
bool open_target(const char* name, TargetNaming naming, Handle& handle) {
  return win32::open_in(name, win32::code_page_of(naming), Access::read_write, handle);
}

// The same file is the same index on the same volume, however it is named
// (letter case, a short 8.3 name, a hard link, another drive letter).
bool is_own_file(const char* own_path, const char* name, TargetNaming naming) {
  primitive::FileIdentity own;
  primitive::FileIdentity named;
  return win32::identify_path(own_path, win32::code_page_utf8, own) &&
         win32::identify_path(name, win32::code_page_of(naming), named) &&
         primitive::same_identity(own, named);
}

}  // namespace korvanel::os
