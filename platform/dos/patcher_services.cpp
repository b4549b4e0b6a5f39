// The Patcher's own services for real-mode DOS: the record buffer of
// platform/files.h and the '$'-text console of platform/patcher_console.h. The maker's services belong in a
// file of their own beside this one, so that neither program links the
// other's.
#include "platform/dos/far_memory.h"
#include "platform/dos/int21.h"
#include "platform/dos/program.h"
#include "platform/files.h"
#include "platform/patcher_console.h"

namespace korvanel::os {

// The record buffer is the whole 64 KiB segment the start code reserved above
// the stack; every operation starts at its offset 0.

bool read_into_record_buffer(Handle handle, uint16_t count, uint16_t& done) {
  const dos::Reply reply = dos::read_far(handle, korvanel_record_buffer_segment, count);
  done = static_cast<uint16_t>(reply.value);
  return reply.ok;
}

void fill_record_buffer(uint8_t value, uint16_t count) {
  dos::fill_far(korvanel_record_buffer_segment, value, count);
}

bool write_from_record_buffer(Handle handle, uint16_t count, uint16_t& done) {
  // As in `write`: a DOS write of 0 bytes would truncate the target.
  done = 0;
  if (count == 0) return true;
  const dos::Reply reply = dos::write_far(handle, korvanel_record_buffer_segment, count);
  done = static_cast<uint16_t>(reply.value);
  return reply.ok;
}

void print_string(const char* text) { dos::display_string(text); }

void print_character(char character) { dos::display_character(static_cast<uint8_t>(character)); }

// A character at a time: function 09h would end the path at a '$'.
void print_path(const char* path) {
  for (; *path != '\0'; ++path) dos::display_character(static_cast<uint8_t>(*path));
}

}  // namespace korvanel::os
