// trim_elf INPUT OUTPUT: see trim_elf.cpp.
// Exit status 0 when OUTPUT was written, 1 when it was not, 2 on a bad
// command line.
#include <stdio.h>

#include "stub/trim_elf.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: trim_elf INPUT OUTPUT\n");
    return 2;
  }
  return korvanel::stub::trim_elf_file(argv[1], argv[2]);
}
