// Runs one command as a child process and prints, on one line, its wall-clock
// time in seconds, its peak resident set in KiB, its exit status, and its user
// and system CPU times in seconds:
//
//   spawn [-d dir] [-i stdin-file] [-o stdout-file] [-s file-to-fsync] -- command args...
//
// The time runs from just before fork() to just after the child is reaped
// (plus the fsync of -s, when given). The peak resident set is ru_maxrss of
// the reaped child. Linux carries the pre-exec resident set of the forked
// child into that figure, so this helper is linked statically and does
// almost nothing before it forks: its own few hundred KiB are the floor that
// every figure shares. bench/bench.py builds it and calls it (bench/web_bench.py too).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void redirect(const char* path, int flags, int to) {
  const int fd = open(path, flags, 0644);
  if (fd < 0 || dup2(fd, to) < 0) _exit(126);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = nullptr;
  const char* in = nullptr;
  const char* out = nullptr;
  const char* sync = nullptr;
  int i = 1;
  for (; i + 1 < argc && strcmp(argv[i], "--") != 0; i += 2) {
    if (strcmp(argv[i], "-d") == 0) dir = argv[i + 1];
    else if (strcmp(argv[i], "-i") == 0) in = argv[i + 1];
    else if (strcmp(argv[i], "-o") == 0) out = argv[i + 1];
    else if (strcmp(argv[i], "-s") == 0) sync = argv[i + 1];
    else break;
  }
  if (i >= argc || strcmp(argv[i], "--") != 0 || i + 1 >= argc) {
    fprintf(stderr, "usage: spawn [-d dir] [-i in] [-o out] [-s fsync-file] -- command...\n");
    return 2;
  }
  char** command = argv + i + 1;

  const double start = now();
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    if (dir != nullptr && chdir(dir) != 0) _exit(126);
    redirect(in != nullptr ? in : "/dev/null", O_RDONLY, 0);
    redirect(out != nullptr ? out : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 1);
    execv(command[0], command);
    _exit(127);
  }
  int status = 0;
  rusage usage;
  if (wait4(child, &status, 0, &usage) != child) return 2;
  if (sync != nullptr) {
    const int fd = open(sync, O_RDONLY);
    if (fd < 0 || fsync(fd) != 0) return 2;
    close(fd);
  }
  const double elapsed = now() - start;
  printf("%.6f %ld %d %.6f %.6f\n", elapsed, usage.ru_maxrss,
         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
         double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6,
         double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6);
  return 0;
}
