// The maker's same-file questions and output over the stored files. The
// output goes to the output slot; the page offers it as a download once the
// maker has put it in place.
#include "platform/guard_window.h"
#include "platform/maker_services.h"

#include "platform/web/heap.h"
#include "platform/web/stored_files.h"

namespace korvanel::os {

// The page's files are told apart by their names alone: the own file's name
// is one the page makes up, the IPS file's the one the browser reports.
bool same_file(const char* path, const char* other_path) {
  web::Slot slot = web::Slot::own;
  web::Slot other = web::Slot::own;
  return web::find_named_file(path, slot) && web::find_named_file(other_path, other) &&
         slot == other;
}

// While the maker runs there is no target: the page holds no directory in
// which a Patcher would look for one.
bool names_target(const char*, const char*) { return false; }

// The page has no directories: a download's name is all of it, which the
// maker compares with the target's already.
const char* name_in_current_directory(const char*) { return nullptr; }

// A download is a file name and nothing else: an empty name, one with a
// directory part, and "." and "..", which name directories, name nothing the
// page can save as it was typed.
bool create_output(const char* path, Handle& handle) {
  if (path == nullptr || *path == '\0' || web::stored_file(web::Slot::output).name != nullptr) {
    return false;
  }
  if (path[0] == '.' && (path[1] == '\0' || (path[1] == '.' && path[2] == '\0'))) return false;
  for (const char* character = path; *character != '\0'; ++character) {
    if (*character == '/' || *character == '\\') return false;
  }
  // An empty block at the heap's end, so that the output grows in place.
  uint8_t* const data = web::heap::reserve(0);
  if (data == nullptr) return false;
  web::store_file(web::Slot::output, path, data, 0);
  if (web::open_slot(web::Slot::output, handle)) return true;
  web::remove_file(web::Slot::output);
  return false;
}

bool finish_output(Handle handle) {
  web::Slot slot = web::Slot::own;
  const bool ours = web::slot_of(handle, slot) && slot == web::Slot::output;
  close(handle);
  if (ours) web::set_result(web::Slot::output);
  return ours;
}

void abandon_output(Handle handle) {
  close(handle);
  web::remove_file(web::Slot::output);
}

// A window of 1 MiB keeps the page's memory small; the stream is read twice
// for each MiB of the records' reach.
void guard_window(uint8_t*& bytes, uint8_t*& bits, uint32_t& size) {
  StaticGuardWindow<0x100000>::give(bytes, bits, size);
}

}  // namespace korvanel::os
