// Entry of the DOS Patcher, called by the start code (start.S), which
// terminates the program with return code 0 when this returns. The command
// tail's one argument, when given, is the target's path.
#include "patcher/patcher.h"
#include "platform/dos/program.h"

extern "C" void korvanel_dos_main() {
  uint32_t arguments = 0;
  const char* const given_path = korvanel::dos::first_argument(arguments);
  korvanel::patcher::run(korvanel::dos::program_path(), arguments, given_path);
}
