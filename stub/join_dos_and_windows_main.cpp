// join_dos_and_windows DOS.EXE WINDOWS.EXE OUTPUT: see join_dos_and_windows.cpp.
// join_dos_and_windows --checksum FILE: sets the PE checksum of FILE, with
// whatever stands behind its sections, to that of the whole file.
// Exit status 0 when OUTPUT (FILE) was written, 1 when it was not, 2 on a bad
// command line.
#include <stdio.h>

#include <string>

#include "stub/join_dos_and_windows.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--checksum") {
    return korvanel::stub::set_file_checksum(argv[2]);
  }
  if (argc != 4) {
    fprintf(stderr,
            "usage: join_dos_and_windows DOS.EXE WINDOWS.EXE OUTPUT\n"
            "       join_dos_and_windows --checksum FILE\n");
    return 2;
  }
  return korvanel::stub::join_files(argv[1], argv[2], argv[3]);
}
