#include "platform/dos/program.h"

#include "platform/dos/far_memory.h"

namespace korvanel::dos {
namespace {

// The PSP word that holds the segment of the program's environment block.
constexpr uint16_t environment_segment_offset = 0x2C;
// DOS limits an environment block to 32 KiB.
constexpr uint16_t environment_limit = 0x8000;
// Room for the longest path DOS forms (drive, 64-byte directory, 8.3 name).
constexpr uint16_t path_capacity = 128;

char path[path_capacity];

// The PSP's command tail: its length byte, then its text, ended by a CR.
constexpr uint16_t tail_length_offset = 0x80;
constexpr uint16_t tail_offset = 0x81;
// The tail holds at most 127 bytes, its CR among them.
char argument[128];

bool is_blank(uint8_t c) { return c == ' ' || c == '\t'; }

}  // namespace

const char* first_argument(uint32_t& count) {
  const uint16_t end = uint16_t(tail_offset + load_far_byte(korvanel_psp_segment, tail_length_offset));
  count = 0;
  uint16_t length = 0;
  bool in_argument = false;
  for (uint16_t at = tail_offset; at < end; ++at) {
    const uint8_t c = load_far_byte(korvanel_psp_segment, at);
    if (c == '\r') break;
    if (is_blank(c)) {
      in_argument = false;
      continue;
    }
    if (!in_argument) ++count;
    in_argument = true;
    if (count == 1) argument[length++] = char(c);
  }
  argument[length] = '\0';
  return count != 0 ? argument : nullptr;
}

const char* program_path() {
  const uint16_t environment =
      uint16_t(load_far_byte(korvanel_psp_segment, environment_segment_offset) |
               load_far_byte(korvanel_psp_segment, environment_segment_offset + 1) << 8);

  // The block is a sequence of NUL-terminated "NAME=value" strings ended by
  // an empty string; skip them.
  uint16_t at = 0;
  while (load_far_byte(environment, at) != 0) {
    while (load_far_byte(environment, at) != 0) {
      if (++at >= environment_limit) return nullptr;
    }
    ++at;
  }
  ++at;

  // Then a word that counts the strings that follow (1: the program's path).
  const uint16_t strings =
      uint16_t(load_far_byte(environment, at) | load_far_byte(environment, uint16_t(at + 1)) << 8);
  if (strings == 0) return nullptr;
  at = uint16_t(at + 2);

  for (uint16_t i = 0; i < path_capacity; ++i) {
    path[i] = char(load_far_byte(environment, uint16_t(at + i)));
    if (path[i] == '\0') return path;
  }
  return nullptr;
}

}  // namespace korvanel::dos
