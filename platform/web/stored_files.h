// The files of one run in the browser: byte arrays the page copied into
// memory, and the maker's output as it is written. The page hands files over
// by the user's pick, not by a directory, so each has a fixed role; the
// functions of platform/files.h and platform/maker_services.h reach them
// through these slots (stored_files.cpp, maker_services.cpp).
#ifndef KORVANEL_PLATFORM_WEB_STORED_FILES_H
#define KORVANEL_PLATFORM_WEB_STORED_FILES_H

#include <stdint.h>

#include "platform/files.h"

namespace korvanel::web {

enum class Slot : uint8_t {
  own,       // the running program's own file: the maker's stub, the patch executable
  ips,       // the maker's IPS file
  target,    // the file the Patcher patches, opened by open_target whatever its name
  output,    // the maker's output, made by create_output
  original,  // the original file the maker makes a guard for
};
inline constexpr uint32_t slot_count = 5;

struct StoredFile {
  const char* name = nullptr;  // null when the slot holds no file
  uint8_t* data = nullptr;     // a heap block of `capacity` bytes
  uint32_t size = 0;
  uint32_t capacity = 0;
};

// Empties every slot and closes every handle, for a new run.
void clear_files();

// Puts the file `name` into `slot`: `size` bytes at `data`, a block of
// exactly that size reserved from the heap. `name` stays valid for the run.
void store_file(Slot slot, const char* name, uint8_t* data, uint32_t size);

// Empties `slot`; a handle still open on it reads and writes nothing more.
void remove_file(Slot slot);

const StoredFile& stored_file(Slot slot);

// The slot of the named file `path` (own, ips or original) when one holds it.
bool find_named_file(const char* path, Slot& slot);

// Opens a handle on the file in `slot`, at its start. False when the slot is
// empty or every handle is in use.
bool open_slot(Slot slot, os::Handle& handle);

// The slot `handle` is open on. False for a handle that is not open.
bool slot_of(os::Handle handle, Slot& slot);

// The run's result, for the page to read out: the slot set by `set_result`,
// or none (null data, size 0) until then.
void set_result(Slot slot);
const uint8_t* result_data();
uint32_t result_size();

}  // namespace korvanel::web

#endif  // KORVANEL_PLATFORM_WEB_STORED_FILES_H
