// A DOS program of the tests, built with the start code of korvanel's DOS
// programs: prints what the start code found, as
// "<argument count>[<first argument>][<program path>]", each text in
// brackets or "-" where it is null.
#include "platform/dos/int21.h"
#include "platform/dos/program.h"

namespace {

void print_text(const char* text) {
  if (text == nullptr) {
    korvanel::dos::display_character('-');
    return;
  }
  korvanel::dos::display_character('[');
  for (; *text != '\0'; ++text) korvanel::dos::display_character(uint8_t(*text));
  korvanel::dos::display_character(']');
}

}  // namespace

extern "C" void korvanel_dos_main() {
  uint32_t count = 0;
  const char* const first = korvanel::dos::first_argument(count);
  if (count >= 10) korvanel::dos::display_character(uint8_t('0' + count / 10 % 10));
  korvanel::dos::display_character(uint8_t('0' + count % 10));
  print_text(first);
  print_text(korvanel::dos::program_path());
  korvanel::dos::terminate(0);
}
