// A DOS program of the tests, built with the start code of korvanel's DOS
// programs: for each hex number on its command line it raises INT 24h as
// DOS does on a critical error, that number in AH (the bits that say which
// answers DOS allows), and prints the start code handler's answer (AL) as a
// digit: 0 Ignore, 1 Retry, 2 Abort, 3 Fail.
#include "platform/dos/far_memory.h"
#include "platform/dos/int21.h"
#include "platform/dos/program.h"

namespace {

constexpr uint16_t command_tail_length = 0x80;
constexpr uint16_t command_tail = 0x81;

uint8_t tail_byte(uint16_t at) { return korvanel::dos::load_far_byte(korvanel_psp_segment, at); }

uint8_t answer_to(uint8_t allowed) {
  uint16_t ax = uint16_t(allowed << 8);
  asm volatile("int $0x24" : "+a"(ax) : : "memory");
  return uint8_t(ax);
}

}  // namespace

extern "C" void korvanel_dos_main() {
  const uint16_t end = uint16_t(command_tail + tail_byte(command_tail_length));
  for (uint16_t at = command_tail; at < end;) {
    if (tail_byte(at) == ' ' || tail_byte(at) == '\t') {
      ++at;
      continue;
    }
    uint8_t allowed = 0;
    for (; at < end && tail_byte(at) != ' ' && tail_byte(at) != '\t'; ++at) {
      const uint8_t c = tail_byte(at);
      allowed = uint8_t(allowed * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10));
    }
    korvanel::dos::display_character(uint8_t('0' + answer_to(allowed)));
  }
  korvanel::dos::terminate(0);
}
