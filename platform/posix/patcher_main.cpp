// Entry of the Patcher on this system: the program's own path is argument 0,
// the target's path, when the user names one, argument 1.
// Over the system-call seam only, so that it builds with or without a C
// library (the static program's start code, platform/linux/start.S, calls
// main itself).
#include "patcher/patcher.h"
#include "platform/posix/system_calls.h"

int main(int argc, char** argv) {
  using namespace korvanel::os;
  // Stopped between two records, the run would leave the target half-patched
  // and say nothing. A run takes seconds at most, so the signals that ask a
  // program to end wait until it has ended (and are then dropped). So do the
  // two that a failed write raises: with SIGPIPE held back a closed standard
  // output only loses the texts, and with SIGXFSZ a write past the file-size
  // limit (ulimit -f) fails with EFBIG instead of killing the program, so the
  // growth is undone and the write error shown. One call holds back all six.
  sys::block_signals(sys::signal_bit(sys::interrupt) | sys::signal_bit(sys::terminate) |
                     sys::signal_bit(sys::hangup) | sys::signal_bit(sys::quit) |
                     sys::signal_bit(sys::broken_pipe) | sys::signal_bit(sys::file_too_large));

  // Argument 1, when given, is the target, as its bytes spell it. The
  // vector ends with a null pointer, so argv[0] is null when there are no
  // arguments at all and argv[1] when there is only the program's own.
  const uint32_t arguments = argc > 1 ? uint32_t(argc - 1) : 0;
  korvanel::patcher::run(argv[0], arguments, argc > 0 ? argv[1] : nullptr);
  return 0;
}
