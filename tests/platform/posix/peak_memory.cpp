// peak_memory FILE PROGRAM [ARGUMENT...]
//
// Runs PROGRAM and writes its peak resident memory in KiB to FILE, then exits
// with PROGRAM's status.
//
// The peak is read from /proc/PID/status (VmHWM) while PROGRAM is stopped at
// its exit, under ptrace, so that it is PROGRAM's own. The rusage that wait4
// gives (ru_maxrss) will not do: it also holds the peak of the copy of this
// process that fork made before the exec, and the kernel records it from
// per-CPU counters that it sums only roughly, so that on a busy machine it
// moves by hundreds of KiB from one run of the same program to the next.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// VmHWM of a stopped process in KiB, or -1.
long peak_of(pid_t process) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", int(process));
  FILE* status = fopen(path, "r");
  if (status == nullptr) return -1;
  long peak = -1;
  char line[256];
  while (fgets(line, sizeof line, status) != nullptr) {
    if (strncmp(line, "VmHWM:", 6) == 0 && sscanf(line + 6, "%ld", &peak) != 1) peak = -1;
  }
  fclose(status);
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s FILE PROGRAM [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  const pid_t child = fork();
  if (child == 0) {
    // Stops at the exec, for the options below to be set.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0) execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return 126;
  if (WIFEXITED(status)) return WEXITSTATUS(status);  // not started
  if (!WIFSTOPPED(status) ||
      ptrace(PTRACE_SETOPTIONS, child, nullptr,
             reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)) != 0 ||
      ptrace(PTRACE_CONT, child, nullptr, nullptr) != 0) {
    perror("peak_memory: cannot trace the program");
    kill(child, SIGKILL);
    return 126;
  }
  long peak = -1;
  for (;;) {
    if (waitpid(child, &status, 0) != child) return 126;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    int pass_on = WSTOPSIG(status);
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      peak = peak_of(child);
      pass_on = 0;
    }
    // Any other stop is a signal for the program: it gets it as it would
    // untraced.
    ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(long(pass_on)));
  }
  if (peak < 0) {
    fprintf(stderr, "peak_memory: no peak read at the program's exit\n");
    return 126;
  }
  FILE* out = fopen(argv[1], "w");
  if (out == nullptr || fprintf(out, "%ld\n", peak) < 0 || fclose(out) != 0) return 126;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
