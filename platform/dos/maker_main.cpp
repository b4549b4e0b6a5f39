// Entry of the DOS maker, called by the start code (start.S). Splits the
// command tail DOS left in the program segment prefix into arguments, runs
// the maker and ends the program with the run's exit status.
#include "maker/maker.h"
#include "platform/dos/far_memory.h"
#include "platform/dos/int21.h"
#include "platform/dos/program.h"

namespace {

// The PSP holds the command tail's length at 80h and its characters from 81h
// (at most 127, ended by a CR). COMMAND.COM has already taken out the
// redirections.
constexpr uint16_t tail_length_offset = 0x80;
constexpr uint16_t tail_offset = 0x81;
constexpr uint16_t tail_capacity = 127;

// The tail, split in place: each argument ends with a NUL.
char tail[tail_capacity + 1];
// Argument 0 and at most one argument per two characters of the tail.
const char* arguments[1 + (tail_capacity + 1) / 2];

bool is_separator(char character) { return character == ' ' || character == '\t'; }

// Copies the tail and splits it on spaces and tabs; returns the number of
// arguments found, which follow arguments[0].
int split_tail() {
  uint16_t length = korvanel::dos::load_far_byte(korvanel_psp_segment, tail_length_offset);
  if (length > tail_capacity) length = tail_capacity;
  for (uint16_t i = 0; i < length; ++i) {
    tail[i] = char(korvanel::dos::load_far_byte(korvanel_psp_segment, uint16_t(tail_offset + i)));
    if (tail[i] == '\r') length = i;
  }
  tail[length] = '\0';

  int count = 0;
  for (uint16_t i = 0; i < length; ++i) {
    if (is_separator(tail[i])) {
      tail[i] = '\0';
    } else if (i == 0 || tail[i - 1] == '\0') {
      arguments[1 + count++] = &tail[i];
    }
  }
  return count;
}

}  // namespace

extern "C" void korvanel_dos_main() {
  const int argument_count = 1 + split_tail();
  arguments[0] = korvanel::dos::program_path();
  const int status = korvanel::maker::run(argument_count, arguments);
  korvanel::dos::terminate(static_cast<uint8_t>(status));
}
