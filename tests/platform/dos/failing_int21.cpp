// The DOS Patcher's test build (KORVANEL_DOS_FAULTS): its entry in place of
// platform/dos/patcher_main.cpp, and the faults of platform/dos/int21.h.
//
// The command line names one call to misbehave, as failing media would make
// it: "NEW.EXE 3E 4 F" makes the 4th call of DOS function 3Eh report failure
// (error 1Dh, write fault) after it was made; "40 2 S" makes the 2nd call of
// 40h report half the bytes it moved. The return code tells whether the
// marked call was reached (1) or the run ended before it (0).
#include "patcher/patcher.h"
#include "platform/dos/far_memory.h"
#include "platform/dos/int21.h"
#include "platform/dos/program.h"

namespace korvanel::dos {
namespace {

// The PSP's command tail: its length byte, then the text.
constexpr uint16_t command_tail_length = 0x80;
constexpr uint16_t command_tail = 0x81;
constexpr uint16_t write_fault = 0x1D;

uint8_t marked_function = 0;
uint16_t marked_call = 0;
bool shortens = false;
uint16_t calls = 0;
bool reached = false;

uint8_t tail_byte(uint16_t at) { return load_far_byte(korvanel_psp_segment, at); }

// Reads the command tail: function (hex), position, effect, spaces between.
void read_plan() {
  const uint16_t end = uint16_t(command_tail + tail_byte(command_tail_length));
  uint16_t at = command_tail;
  auto skip_spaces = [&] {
    while (at < end && tail_byte(at) == ' ') ++at;
  };
  skip_spaces();
  for (; at < end && tail_byte(at) != ' '; ++at) {
    const uint8_t c = tail_byte(at);
    marked_function = uint8_t(marked_function * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10));
  }
  skip_spaces();
  for (; at < end && tail_byte(at) >= '0' && tail_byte(at) <= '9'; ++at) {
    marked_call = uint16_t(marked_call * 10 + (tail_byte(at) - '0'));
  }
  skip_spaces();
  shortens = at < end && (tail_byte(at) | 0x20) == 's';
}

}  // namespace

Reply faulted(uint8_t function, Reply reply) {
  if (function != marked_function || ++calls != marked_call) return reply;
  reached = true;
  if (!shortens) return Reply{write_fault, false};
  if (reply.ok) reply.value /= 2;
  return reply;
}

}  // namespace korvanel::dos

extern "C" void korvanel_dos_main() {
  korvanel::dos::read_plan();
  korvanel::patcher::run(korvanel::dos::program_path());
  korvanel::dos::terminate(korvanel::dos::reached ? 1 : 0);
}
