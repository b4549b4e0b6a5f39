// Entry of the DOS Patcher, called by the start code (start.S), which
// terminates the program with return code 0 when this returns.
#include "patcher/patcher.h"
#include "platform/dos/program.h"

extern "C" void korvanel_dos_main() { korvanel::patcher::run(korvanel::dos::program_path()); }
