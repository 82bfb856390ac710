// SPDX-License-Identifier: Apache-2.0
// Stands in for the probe where it stops as its parent's tracee: asks to be
// traced (PTRACE_TRACEME), stops by SIGSTOP and SIGTSTP, takes a SIGURG
// (which a Go runtime sends its threads), then becomes the program that
// ARGV[1] names, which a tracee's exec stops once more, by SIGTRAP. A parent
// that does not let its tracee go on past each of these leaves it stopped.
//
//   stopper PROGRAM [ARG...]
#include <sys/ptrace.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <initializer_list>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: stopper PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
    std::perror("stopper: ptrace");
    return 2;
  }
  for (const int signal : {SIGSTOP, SIGTSTP, SIGURG}) {
    std::raise(signal);
  }
  execv(argv[1], argv + 1);
  std::perror("stopper: execv");
  return 2;
}
