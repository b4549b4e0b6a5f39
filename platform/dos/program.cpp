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
  // Counted in 16 bits (a tail has at most 127 bytes), which real-mode code
  // adds without operand-size prefixes.
  uint16_t arguments = 0;
  uint16_t length = 0;
  bool in_argument = false;
  for (uint16_t at = tail_offset; at < end; ++at) {
    const uint8_t c = load_far_byte(korvanel_psp_segment, at);
    if (c == '\r') break;
    if (is_blank(c)) {
      in_argument = false;
      continue;
    }
    if (!in_argument) ++arguments;
    in_argument = true;
    if (arguments == 1) argument[length++] = char(c);
  }
  argument[length] = '\0';
  count = arguments;
  return arguments != 0 ? argument : nullptr;
}

const char* program_path() {
  const uint16_t environment = load_far_word(korvanel_psp_segment, environment_segment_offset);

  // The block is a sequence of NUL-terminated "NAME=value" strings ended by
  // an empty string: it ends at the first NUL that follows a NUL or stands
  // first. Skip past it.
  uint16_t at = 0;
  for (uint8_t previous = 0;; ++at) {
    if (at >= environment_limit) return nullptr;
    const uint8_t c = load_far_byte(environment, at);
    if ((c | previous) == 0) break;
    previous = c;
  }
  ++at;

  // Then a word that counts the strings that follow (1: the program's path).
  const uint16_t strings = load_far_word(environment, at);
  if (strings == 0) return nullptr;
  at = uint16_t(at + 2);

  for (uint16_t i = 0; i < path_capacity; ++i) {
    path[i] = char(load_far_byte(environment, uint16_t(at + i)));
    if (path[i] == '\0') return path;
  }
  return nullptr;
}

}  // namespace korvanel::dos
