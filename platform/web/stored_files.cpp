// The file services of platform/files.h over the stored files. A handle has
// a position of its own; reads and writes are copies within memory.
#include "platform/web/stored_files.h"

#include "platform/dos_position.h"
#include "platform/web/heap.h"

namespace korvanel::web {
namespace {

StoredFile files[slot_count];

// An open handle: its file and its position, never negative (see os::seek).
struct OpenFile {
  bool open = false;
  Slot slot = Slot::own;
  uint32_t position = 0;
};

// The Patcher opens two files at once, the maker at most three.
constexpr uint32_t handle_count = 4;
// Handle numbers start behind the three standard handles, as on DOS.
constexpr os::Handle first_handle = 5;
OpenFile handles[handle_count];

bool has_result = false;
Slot result_slot = Slot::own;

StoredFile& file_in(Slot slot) { return files[uint8_t(slot)]; }

OpenFile* open_file(os::Handle handle) {
  const uint32_t index = uint32_t(handle) - first_handle;
  if (handle < first_handle || index >= handle_count || !handles[index].open) return nullptr;
  return &handles[index];
}

bool names_equal(const char* a, const char* b) {
  for (; *a == *b; ++a, ++b) {
    if (*a == '\0') return true;
  }
  return false;
}

// Makes `file` able to hold `wanted` bytes: in place while its block is the
// heap's last one, otherwise in a new block at the heap's end (which is then
// the last one, so later growth is in place again).
bool make_room(StoredFile& file, uint32_t wanted) {
  if (wanted <= file.capacity) return true;
  if (heap::extend(file.data, file.capacity, wanted)) {
    file.capacity = wanted;
    return true;
  }
  uint8_t* const moved = heap::reserve(wanted);
  if (moved == nullptr) return false;
  if (file.size != 0) __builtin_memcpy(moved, file.data, file.size);
  file.data = moved;
  file.capacity = wanted;
  return true;
}

// The record buffer: storage the core fills and empties through os::.
uint8_t record_buffer[os::record_buffer_size];

}  // namespace

void clear_files() {
  for (StoredFile& file : files) file = StoredFile();
  for (OpenFile& handle : handles) handle = OpenFile();
  has_result = false;
}

void store_file(Slot slot, const char* name, uint8_t* data, uint32_t size) {
  file_in(slot) = StoredFile{name, data, size, size};
}

void remove_file(Slot slot) {
  file_in(slot) = StoredFile();
  if (has_result && result_slot == slot) has_result = false;
}

const StoredFile& stored_file(Slot slot) { return file_in(slot); }

bool find_named_file(const char* path, Slot& slot) {
  const Slot named_slots[] = {Slot::own, Slot::ips, Slot::original};
  for (const Slot named : named_slots) {
    const char* const name = file_in(named).name;
    if (name != nullptr && names_equal(name, path)) {
      slot = named;
      return true;
    }
  }
  return false;
}

bool open_slot(Slot slot, os::Handle& handle) {
  if (file_in(slot).name == nullptr) return false;
  for (uint32_t index = 0; index < handle_count; ++index) {
    if (!handles[index].open) {
      handles[index] = OpenFile{true, slot, 0};
      handle = os::Handle(first_handle + index);
      return true;
    }
  }
  return false;
}

bool slot_of(os::Handle handle, Slot& slot) {
  const OpenFile* const open = open_file(handle);
  if (open == nullptr) return false;
  slot = open->slot;
  return true;
}

void set_result(Slot slot) {
  has_result = file_in(slot).name != nullptr;
  result_slot = slot;
}

const uint8_t* result_data() { return has_result ? file_in(result_slot).data : nullptr; }

uint32_t result_size() { return has_result ? file_in(result_slot).size : 0; }

}  // namespace korvanel::web

namespace korvanel::os {

using web::OpenFile;
using web::StoredFile;

// Either access: the core opens its inputs for reading only, and nothing
// here needs to refuse it a write.
bool open_existing(const char* path, Access, Handle& handle) {
  web::Slot slot = web::Slot::own;
  return path != nullptr && web::find_named_file(path, slot) && web::open_slot(slot, handle);
}

// The page passes the own file's name as argument 0.
const char* own_file_path(const char* argument0) { return argument0; }

// The user picked the target, so it is the one file a Patcher here can find:
// its name on the user's disk may differ from the trailer's (a browser saves
// a second download of TOOL.EXE as "TOOL (1).EXE"), and the result is saved
// under the picked name.
bool open_target(const char*, TargetNaming, Handle& handle) {
  return web::open_slot(web::Slot::target, handle);
}

// The picked target and the patch executable are two files, even when the
// user picked the same file twice: each is a copy of its own in memory.
bool is_own_file(const char*, const char*, TargetNaming) { return false; }

bool seek(Handle handle, Origin origin, int32_t distance, uint32_t& position) {
  OpenFile* const open = web::open_file(handle);
  if (open == nullptr) return false;
  const uint32_t size = web::file_in(open->slot).size;
  const int64_t base = origin == Origin::start     ? 0
                       : origin == Origin::current ? int64_t(open->position)
                                                   : int64_t(size);
  return seek_as_dos(
      base + distance, position,
      [&](int64_t wanted) {
        open->position = uint32_t(wanted);
        return true;
      },
      [&] {
        open->position = size;
        return true;
      });
}

bool read(Handle handle, void* buffer, uint16_t count, uint16_t& done) {
  OpenFile* const open = web::open_file(handle);
  if (open == nullptr) return false;
  const StoredFile& file = web::file_in(open->slot);
  const uint32_t left = open->position < file.size ? file.size - open->position : 0;
  done = count < left ? count : uint16_t(left);
  if (done != 0) __builtin_memcpy(buffer, file.data + open->position, done);
  open->position += done;
  return true;
}

// A write past the end extends the file; the bytes between the old end and
// the position are zeros, as a hole in a file reads.
bool write(Handle handle, const void* buffer, uint16_t count, uint16_t& done) {
  OpenFile* const open = web::open_file(handle);
  done = 0;
  if (open == nullptr) return false;
  StoredFile& file = web::file_in(open->slot);
  if (file.name == nullptr) return false;
  if (count > UINT32_MAX - open->position) return true;
  const uint32_t end = open->position + count;
  if (!web::make_room(file, end)) return true;
  if (open->position > file.size) {
    __builtin_memset(file.data + file.size, 0, open->position - file.size);
  }
  if (count != 0) __builtin_memcpy(file.data + open->position, buffer, count);
  if (end > file.size) file.size = end;
  open->position = end;
  done = count;
  return true;
}

// Every write is complete when it returns.
bool flush(Handle handle) { return web::open_file(handle) != nullptr; }

// The block keeps its capacity, so the file can grow back in place.
bool truncate(Handle handle, uint32_t length) {
  OpenFile* const open = web::open_file(handle);
  if (open == nullptr) return false;
  StoredFile& file = web::file_in(open->slot);
  if (file.name == nullptr || length > file.size) return false;
  file.size = length;
  return true;
}

// Nothing is held back, so a close has nothing left to fail on.
bool close(Handle handle) {
  OpenFile* const open = web::open_file(handle);
  if (open == nullptr) return false;
  open->open = false;
  return true;
}

bool read_into_record_buffer(Handle handle, uint16_t count, uint16_t& done) {
  return read(handle, web::record_buffer, count, done);
}

void fill_record_buffer(uint8_t value, uint16_t count) {
  __builtin_memset(web::record_buffer, value, count);
}

bool write_from_record_buffer(Handle handle, uint16_t count, uint16_t& done) {
  return write(handle, web::record_buffer, count, done);
}

}  // namespace korvanel::os
