// The maker's own services of platform/maker_services.h for real-mode DOS:
// the text-mode console, standard input, the same-file question and the
// output file. The Patcher's services live in patcher_services.cpp,
// so that neither program links the other's.
#include "platform/dos/canonical_names.h"
#include "platform/dos/int21.h"
#include "platform/guard_window.h"
#include "platform/maker_services.h"
#include "platform/text_mode.h"

namespace korvanel::dos {
namespace {

constexpr os::Handle standard_input = 0;
constexpr os::Handle standard_output = 1;

constexpr uint16_t attribute_read_only = 0x01;
constexpr uint16_t attribute_directory = 0x10;
constexpr uint8_t open_write_only = 1;
constexpr uint16_t information_device = 0x80;

// Function 60h writes at most 128 bytes. The output's temporary name is its
// directory, perhaps ".\", and the at most 13 bytes function 5Ah appends:
// room enough for any output name of a reply (79 characters).
constexpr uint16_t name_capacity = 128;
constexpr uint16_t unique_name_room = 13;

// Set once standard input delivered a Ctrl-Z, which ends text input on DOS.
bool input_ended = false;

// The output in progress: the name it gets once complete, and the file DOS
// created for it in the same directory (empty when the output is written
// directly). The backup name starts as that directory, ready for function 5Ah
// to make up a second name there, to which an older output is moved aside.
char final_name[name_capacity];
char temporary_name[name_capacity];
char backup_name[name_capacity];

// Scratch for a name in the output's directory.
char directory_probe[name_capacity];

uint16_t text_length(const char* text) {
  uint16_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

void write_console_bytes(const char* bytes, uint16_t count) {
  uint16_t done = 0;
  os::write(standard_output, bytes, count, done);
}

void drop_temporary() {
  if (temporary_name[0] == '\0') return;
  delete_file(temporary_name);
  temporary_name[0] = '\0';
}

}  // namespace
}  // namespace korvanel::dos

namespace korvanel::os {

void console_write(const char* text) { write_in_text_mode(text, dos::write_console_bytes); }

// Nothing is held back: every console_write reaches DOS at once.
void console_flush() {}

// DOS's keyboard and files deliver bytes of its code page.
bool replies_are_utf8() { return false; }

// Function 3Fh on handle 0. From the keyboard DOS delivers a line at a time;
// from a redirected file, the file's bytes. 0 bytes is the end of the input.
// As in text-mode input on DOS, a Ctrl-Z ends the input too: the bytes before
// it are delivered, and every later read delivers none.
bool read_input(void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  if (dos::input_ended) return true;
  const dos::Reply reply =
      dos::read_file(dos::standard_input, buffer, count);
  if (!reply.ok) return false;
  done = before_end_of_text(buffer, reply.value, dos::input_ended);
  return true;
}

// A name that does not exist is no file.
bool same_file(const char* path, const char* other_path) {
  return dos::get_file_attributes(path).ok && dos::same_canonical_name(path, other_path);
}

// The name behind the last '\\', '/' or ':' of `path` is in the current
// directory when a name there and the same name behind `path`'s directory
// part have one canonical name (function 60h, which resolves drive,
// directory, "." and ".."). The name is a plain one ("A") so that only the
// directories are compared, whatever DOS makes of the output's own name.
const char* name_in_current_directory(const char* path) {
  uint16_t end = 0;
  for (uint16_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') end = uint16_t(i + 1);
  }
  if (end == 0) return path;
  if (end + 2 > dos::name_capacity) return nullptr;
  for (uint16_t i = 0; i < end; ++i) dos::directory_probe[i] = path[i];
  dos::directory_probe[end] = 'A';
  dos::directory_probe[end + 1] = '\0';
  return dos::same_canonical_name(dos::directory_probe, dos::directory_probe + end) ? path + end
                                                                                  : nullptr;
}

// DOS resolves a DOS name itself.
bool names_target(const char* path, const char* dos_name) { return same_file(path, dos_name); }

// The output is written to a new file that function 5Ah creates under a name
// of its own in the output's directory; finish_output puts it in place. An
// existing read-only file or a directory of that name is refused, as opening
// it for writing would be, and so is a name with wildcards, which no file can
// have. A device (NUL, CON, PRN) has no directory entry to protect and is
// written directly.
bool create_output(const char* path, Handle& handle) {
  dos::temporary_name[0] = '\0';
  const uint16_t length = dos::text_length(path);
  if (length == 0 || length >= dos::name_capacity) return false;
  for (uint16_t i = 0; i < length; ++i) {
    if (path[i] == '*' || path[i] == '?') return false;
  }
  const dos::Reply attributes = dos::get_file_attributes(path);
  if (attributes.ok &&
      (attributes.value & (dos::attribute_read_only | dos::attribute_directory)) != 0) {
    return false;
  }
  // Opening an existing file does not change it; only a device stays open.
  const dos::Reply opened = dos::open_file(path, dos::open_write_only);
  if (opened.ok) {
    const uint16_t existing = static_cast<uint16_t>(opened.value);
    const dos::Reply information = dos::get_device_information(existing);
    if (information.ok && (information.value & dos::information_device) != 0) {
      handle = existing;
      return true;
    }
    dos::close_file(existing);
  }

  // The directory part ends behind the last '\', '/' or ':'. Function 5Ah
  // wants it to end with '\'; "." names the current directory, including the
  // current directory of a named drive ("A:" becomes "A:.\").
  uint16_t directory_length = length;
  while (directory_length > 0 && path[directory_length - 1] != '\\' &&
         path[directory_length - 1] != '/' && path[directory_length - 1] != ':') {
    --directory_length;
  }
  const bool current_directory = directory_length == 0 || path[directory_length - 1] == ':';
  const uint16_t end = uint16_t(directory_length + (current_directory ? 2 : 0));
  if (end + dos::unique_name_room > dos::name_capacity) return false;
  for (uint16_t i = 0; i < directory_length; ++i) dos::temporary_name[i] = path[i];
  if (current_directory) {
    dos::temporary_name[directory_length] = '.';
    dos::temporary_name[directory_length + 1] = '\\';
  }
  // Function 5Ah appends its name, with its NUL at most 13 bytes, where the
  // directory's NUL stands.
  for (uint16_t i = end; i < end + dos::unique_name_room; ++i) dos::temporary_name[i] = '\0';
  for (uint16_t i = 0; i < end + dos::unique_name_room; ++i) {
    dos::backup_name[i] = dos::temporary_name[i];
  }

  const dos::Reply created = dos::create_unique_file(dos::temporary_name);
  if (!created.ok) {
    dos::temporary_name[0] = '\0';
    return false;
  }
  for (uint16_t i = 0; i <= length; ++i) dos::final_name[i] = path[i];
  handle = static_cast<Handle>(created.value);
  return true;
}

// Function 56h does not replace an existing file, and an older output must
// not be lost when the new one cannot take its name. So an older file of the
// output's name is first renamed to a free name in the same directory: 5Ah
// makes up one as an empty file, which is deleted to free the name. Then the
// new file takes the output's name and the older one is deleted. When the
// older file cannot be moved aside, it stays and the new file is removed;
// when the new file cannot take the name, the older one is moved back.
bool finish_output(Handle handle) {
  const bool closed = dos::close_file(handle).ok;
  if (dos::temporary_name[0] == '\0') return closed;
  bool kept = closed;
  const bool older = dos::get_file_attributes(dos::final_name).ok;
  if (kept && older) {
    const dos::Reply backup = dos::create_unique_file(dos::backup_name);
    kept = backup.ok;
    if (kept) {
      dos::close_file(static_cast<uint16_t>(backup.value));
      dos::delete_file(dos::backup_name);
      kept = dos::rename_file(dos::final_name, dos::backup_name).ok;
      // The made-up file, should its delete have failed.
      if (!kept) dos::delete_file(dos::backup_name);
    }
  }
  if (kept && !dos::rename_file(dos::temporary_name, dos::final_name).ok) {
    if (older) dos::rename_file(dos::backup_name, dos::final_name);
    kept = false;
  }
  if (!kept) {
    dos::drop_temporary();
    return false;
  }
  if (older) dos::delete_file(dos::backup_name);
  dos::temporary_name[0] = '\0';
  return true;
}

void abandon_output(Handle handle) {
  dos::close_file(handle);
  dos::drop_temporary();
}

// A small window: DOS's data segment holds 64 KiB in all. The stream is read
// twice for each 4 KiB of the records' reach.
void guard_window(uint8_t*& bytes, uint8_t*& bits, uint32_t& size) {
  StaticGuardWindow<4096>::give(bytes, bits, size);
}

}  // namespace korvanel::os
