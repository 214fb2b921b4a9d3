// Runs a program as a child of its own and writes the child's peak resident memory (KiB) and page faults to
// file descriptor 3: "<maxrss_kib> <minor+major faults>\n". Its exit status is the child's (128 + signal).
//
// A benchmark cannot read these figures from its own wait4(): the first exec out of a spawned child folds the
// spawning process's memory high-water mark into the child's, so a child of a large benchmark process reports
// at least the benchmark's own size. This launcher is small, and the child it forks and execs starts from it.
#include <errno.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: measure_child PROGRAM [ARGS...]\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    close(3);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 127;
  }
  dprintf(3, "%ld %ld\n", usage.ru_maxrss, usage.ru_minflt + usage.ru_majflt);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
