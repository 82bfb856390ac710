// SPDX-License-Identifier: Apache-2.0
// What a test's child does to itself between fork and execve of the probe,
// and how a test fills the probe's output before the start. Shared by the
// native harness (probe_test.cpp) and the arm64 machine's init
// (aarch64/init.cpp), which is cross-built on its own: plain C++ and libc.
// The child's side makes async-signal-safe calls only.

#ifndef CONFPROBE_TESTS_CHILD_H
#define CONFPROBE_TESTS_CHILD_H

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// The number of the system call process PID is blocked in, from the start
// of /proc/PID/syscall; -1 where it runs ("running"), has ended or cannot
// be read. Not for a child between fork and exec: it allocates.
inline long blocked_call(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[32] = {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  char* after = text;
  const long nr = n > 0 ? std::strtol(text, &after, 10) : -1;
  return after == text ? -1 : nr;
}

// What SIGPIPE does to the probe: its default action, nothing (ignored),
// or nothing until it is unblocked.
enum class Sigpipe : std::uint8_t { Default, Ignored, Blocked };

inline void set_sigpipe(Sigpipe state) {
  struct sigaction sa = {};
  sa.sa_handler = state == Sigpipe::Ignored ? SIG_IGN : SIG_DFL;
  sigaction(SIGPIPE, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  sigprocmask(state == Sigpipe::Blocked ? SIG_BLOCK : SIG_UNBLOCK, &set,
              nullptr);
}

// Puts the filter on the calling process, with no_new_privs first, as a
// process without CAP_SYS_ADMIN must; false where the kernel refuses either.
inline bool install_filter(const sock_fprog& prog) {
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Writes pages of 'x' to the non-blocking FD until it is full; returns how
// many bytes went in. The reader finds the probe's lines after them.
inline size_t fill(int fd) {
  const std::string page(4096, 'x');
  size_t total = 0;
  for (ssize_t n = write(fd, page.data(), page.size()); n > 0;
       n = write(fd, page.data(), page.size())) {
    total += static_cast<size_t>(n);
  }
  return total;
}

// ---- A pid namespace of the probe's own -----------------------------------
//
// A probe that signals processes other than itself must be caught without
// harm: in a pid namespace of its own, the only other processes it can
// reach are a bystander and the namespace's first process, and a test
// judges what the bystander was sent.

// Where the probe runs: beside the others; in a namespace of its own, as
// pid 3 beside a bystander (pid 2) under a first process that waits for
// both (pid 1); or as the namespace's first process, with the bystander its
// child.
enum class PidNamespace : std::uint8_t { Shared, Beside, ProbeIsInit };

// Like fork(), but the child is the first process of a new pid namespace.
// Without root, a user namespace comes first, which gives the right to
// make one (its uid has no mapping there, which the probe does not need).
inline pid_t fork_into_pid_namespace() {
  unsigned long flags = CLONE_NEWPID | SIGCHLD;
  if (geteuid() != 0) flags |= CLONE_NEWUSER;
  return static_cast<pid_t>(syscall(SYS_clone, flags, 0, 0, 0, 0));
}

// Makes FIRST descriptor 0 and SECOND descriptor 1 and closes every other
// one, so that the process holds no end of the probe's output. Both come
// from pipes made after 0, 1 and 2 were open.
inline void keep_only(int first, int second) {
  dup2(first, 0);
  dup2(second, 1);
  syscall(SYS_close_range, 2U, ~0U, 0U);
}

// The bystander's report: one line for each signal it is sent.
inline void report_signal(int sig) {
  char line[] = "bystander got signal 00\n";
  line[21] = static_cast<char>('0' + (sig / 10));
  line[22] = static_cast<char>('0' + (sig % 10));
  const ssize_t n = write(0, line, sizeof line - 1);
  static_cast<void>(n);
}

struct Bystander {
  pid_t pid;
  int hold;  // closing this lets the bystander end
};

// Forks the bystander: the namespace's next pid, leading a process group of
// its own with that number (so that kill(-pid) names it). It writes a line
// on REPORT for every signal it is sent, until the holder closes HOLD; then
// it ends by itself. Signals sent before that are handled on the way out of
// its last read, so none is missed, as one could be if it were killed.
// Returns once the bystander's handlers are in place.
inline Bystander start_bystander(int report) {
  int ready[2];
  int hold[2];
  if (pipe(ready) != 0 || pipe(hold) != 0) _exit(124);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    struct sigaction sa = {};
    sa.sa_handler = report_signal;
    for (int sig = 1; sig < 32; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &sa, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    keep_only(report, hold[0]);  // and so closes READY: the parent goes on
    char byte = 0;
    while (read(1, &byte, 1) != 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
  }
  close(ready[0]);
  close(hold[0]);
  return {pid, hold[1]};
}

// The first process of a namespace whose probe is PROBE: waits for the probe
// to end (killing it if it stops: a probe whose ptrace succeeded is traced
// by this process), lets the bystander end and waits for it, and reports
// how the probe ended on REPORT as "probe ended: STATUS", STATUS a wait
// status in decimal. Its end ends the namespace.
[[noreturn]] inline void wait_for_probe(pid_t probe, Bystander bystander,
                                        int report) {
  keep_only(report, bystander.hold);
  int status = 0;
  while (waitpid(probe, &status, 0) == probe && WIFSTOPPED(status)) {
    kill(probe, SIGKILL);
  }
  close(1);
  waitpid(bystander.pid, nullptr, 0);
  char line[] = "probe ended: 0000000000\n";
  // The status in decimal, right-aligned over the zeros; a wait status is
  // never negative.
  for (char* at = line + sizeof line - 3; status != 0; status /= 10) {
    *at-- = static_cast<char>('0' + (status % 10));
  }
  const ssize_t n = write(0, line, sizeof line - 1);
  static_cast<void>(n);
  _exit(0);
}

// Run in the child of fork_into_pid_namespace(): sets up the namespace that
// NS asks for and returns in the process that is to become the probe. As
// the namespace's first process, the probe holds the bystander until it
// ends, and its end kills the bystander at once: what it sent the
// bystander may go unreported then, so a case that runs it so must also
// stop the probe at any call that signals (kill, tkill, tgkill).
inline void enter_pid_namespace(PidNamespace ns, int report) {
  const Bystander bystander = start_bystander(report);
  if (ns == PidNamespace::Beside) {
    const pid_t probe = fork();
    if (probe != 0) wait_for_probe(probe, bystander, report);
    close(bystander.hold);
  }
  close(report);
}

// What the namespace reported: the bystander's lines, and the probe's wait
// status, which replaces STATUS where the first process gave one.
inline std::string bystander_saw(const std::string& report, int& status) {
  const std::string mark = "probe ended: ";
  const size_t at = report.find(mark);
  if (at == std::string::npos) return report;
  status = std::stoi(report.substr(at + mark.size()));
  return report.substr(0, at);
}

#endif
