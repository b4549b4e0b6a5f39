// peak_memory FILE PROGRAM [ARGUMENT...]
//
// Runs PROGRAM and writes its peak resident memory in KiB to FILE, then exits
// with PROGRAM's status. A process forked from a large one (a test holding
// big buffers) inherits that process's peak, so the measured program is
// started from this small one instead.
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s FILE PROGRAM [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  const pid_t child = fork();
  if (child == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage = {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return 126;
  FILE* out = fopen(argv[1], "w");
  if (out == nullptr || fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || fclose(out) != 0) return 126;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
