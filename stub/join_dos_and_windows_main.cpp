// join_dos_and_windows DOS.EXE WINDOWS.EXE OUTPUT: see join_dos_and_windows.cpp.
// Exit status 0 when OUTPUT was written, 1 when it was not, 2 on a bad command line.
#include <stdio.h>

#include "stub/join_dos_and_windows.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: join_dos_and_windows DOS.EXE WINDOWS.EXE OUTPUT\n");
    return 2;
  }
  return korvanel::stub::join_files(argv[1], argv[2], argv[3]);
}
