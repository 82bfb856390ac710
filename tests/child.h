// SPDX-License-Identifier: Apache-2.0
// What a test's child does to itself between fork and execve of the probe,
// and how a test fills the probe's output before the start. Shared by the
// native harness (probe_test.cpp) and the arm64 machine's init
// (aarch64/init.cpp), which is cross-built on its own: plain C++ and libc.
// The child's side makes async-signal-safe calls only.

#ifndef CONFPROBE_TESTS_CHILD_H
#define CONFPROBE_TESTS_CHILD_H

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <string>

// What SIGPIPE does to the probe: its default action, nothing (ignored),
// or nothing until it is unblocked.
enum class Sigpipe { Default, Ignored, Blocked };

inline void set_sigpipe(Sigpipe state) {
  struct sigaction sa {};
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
  for (ssize_t n; (n = write(fd, page.data(), page.size())) > 0;) {
    total += static_cast<size_t>(n);
  }
  return total;
}

#endif
