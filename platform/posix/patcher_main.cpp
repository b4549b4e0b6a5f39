// Entry of the Patcher on this system: the program's own path is argument 0.
#include <signal.h>

#include "patcher/patcher.h"

int main(int argc, char** argv) {
  // Stopped between two records, the run would leave the target half-patched
  // and say nothing. A run takes seconds at most, so the signals that ask a
  // program to end wait until it has ended (and are then dropped), and a
  // closed standard output only loses the texts.
  const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal_number : ending_signals) sigaddset(&ending, signal_number);
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  signal(SIGPIPE, SIG_IGN);

  korvanel::patcher::run(argc > 0 ? argv[0] : nullptr);
  return 0;
}
