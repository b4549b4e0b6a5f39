// Entry of the Patcher on this system: the program's own path is argument 0.
#include "patcher/patcher.h"

int main(int argc, char** argv) {
  korvanel::patcher::run(argc > 0 ? argv[0] : nullptr);
  return 0;
}
