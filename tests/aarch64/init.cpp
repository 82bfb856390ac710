// SPDX-License-Identifier: Apache-2.0
// The first process of a small arm64 machine that qemu boots with Debian's
// arm64 kernel: it runs the aarch64 probe through a table of cases, each in
// a child of its own, under real arm64 seccomp filters where the case has
// one, writes each case's output and how the child ended on the console,
// and powers the machine off. The host reads the console and compares.
//
// The console lines, per case:
//
//   case NAME
//   <whatever the probe wrote>
//   ended NAME: exit N | signal N
//
// and, last, "init: done". Everything here is plain static C++, built
// with Debian's aarch64 cross compiler like the probe.

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "../child.h"

namespace {

constexpr char kProbe[] = "/probe";

// ---- Filters, by hand: libseccomp has no static arm64 build here ---------

struct Rule {
  long nr;
  uint32_t action;
};

// Checks the architecture first, as every seccomp filter must: a call made
// through another ABI has other numbers.
std::vector<sock_filter> filter(uint32_t fallback,
                                const std::vector<Rule>& rules) {
  std::vector<sock_filter> prog{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_AARCH64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const Rule& r : rules) {
    prog.push_back(
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(r.nr), 0, 1));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, r.action));
  }
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, fallback));
  return prog;
}

constexpr uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr uint32_t kKill = SECCOMP_RET_KILL_PROCESS;
constexpr uint32_t errno_action(int e) {
  return SECCOMP_RET_ERRNO | static_cast<uint32_t>(e);
}

// ---- The cases ----------------------------------------------------------

enum class Output { Pipe, ReaderGone, FullNonBlocking };

struct Case {
  const char* name;
  std::vector<sock_filter> filter;  // none if empty
  Output out = Output::Pipe;
  Sigpipe sigpipe = Sigpipe::Default;
  uid_t uid = 0;
  PidNamespace pid_ns = PidNamespace::Shared;
};

std::vector<Case> cases() {
  const uint32_t eperm = errno_action(EPERM);
  const std::vector<Rule> refuse{
      {__NR_bpf, eperm}, {__NR_keyctl, eperm}, {__NR_ptrace, eperm}};
  std::vector<Case> c;
  c.push_back({"plain", {}});
  c.push_back({"eperm", filter(kAllow, refuse)});
  c.push_back({"kill-keyctl",
               filter(kAllow, {{__NR_bpf, eperm}, {__NR_keyctl, kKill}})});
  c.push_back({"kill-ptrace", filter(kAllow, {{__NR_bpf, eperm},
                                              {__NR_keyctl, eperm},
                                              {__NR_ptrace, kKill}})});
  c.push_back({"strictest-allowlist", filter(kKill, {{__NR_execve, kAllow},
                                                     {__NR_write, kAllow},
                                                     {__NR_getpid, kAllow},
                                                     {__NR_exit_group, kAllow},
                                                     {__NR_bpf, eperm},
                                                     {__NR_keyctl, eperm},
                                                     {__NR_ptrace, eperm}})});
  {
    std::vector<Rule> r = refuse;
    r.push_back({__NR_getpid, errno_action(EACCES)});
    c.push_back({"getpid-refused", filter(kAllow, r)});
  }
  // A probe that went on after the broken pipe would die at keyctl, of
  // SIGSYS rather than SIGPIPE.
  for (const auto& [name, state] :
       {std::pair{"broken-pipe-default", Sigpipe::Default},
        std::pair{"broken-pipe-ignored", Sigpipe::Ignored},
        std::pair{"broken-pipe-blocked", Sigpipe::Blocked}}) {
    Case k{name, filter(kAllow, {{__NR_keyctl, kKill}, {__NR_ptrace, eperm}})};
    k.out = Output::ReaderGone;
    k.sigpipe = state;
    c.push_back(k);
  }
  // With getpid refused, a pid asked of it would name every process (-1)
  // or process group 2 (-ENOENT), which the bystander beside the probe in
  // its own pid namespace leads; as the namespace's first process, the
  // probe cannot die by SIGPIPE and ends with 141, and a call that could
  // signal the bystander kills it instead (see enter_pid_namespace).
  for (const auto& [name, error, state, ns] : {
           std::tuple{"broken-pipe-getpid-eperm-default", EPERM,
                      Sigpipe::Default, PidNamespace::Beside},
           std::tuple{"broken-pipe-getpid-eperm-ignored", EPERM,
                      Sigpipe::Ignored, PidNamespace::Beside},
           std::tuple{"broken-pipe-getpid-eperm-blocked", EPERM,
                      Sigpipe::Blocked, PidNamespace::Beside},
           std::tuple{"broken-pipe-getpid-enoent-default", ENOENT,
                      Sigpipe::Default, PidNamespace::Beside},
           std::tuple{"broken-pipe-getpid-enoent-ignored", ENOENT,
                      Sigpipe::Ignored, PidNamespace::Beside},
           std::tuple{"broken-pipe-getpid-enoent-blocked", ENOENT,
                      Sigpipe::Blocked, PidNamespace::Beside},
           std::tuple{"broken-pipe-as-pid1-default", EPERM, Sigpipe::Default,
                      PidNamespace::ProbeIsInit},
           std::tuple{"broken-pipe-as-pid1-ignored", EPERM, Sigpipe::Ignored,
                      PidNamespace::ProbeIsInit},
           std::tuple{"broken-pipe-as-pid1-blocked", EPERM, Sigpipe::Blocked,
                      PidNamespace::ProbeIsInit},
       }) {
    std::vector<Rule> rules{{__NR_keyctl, kKill},
                            {__NR_ptrace, eperm},
                            {__NR_getpid, errno_action(error)}};
    if (ns == PidNamespace::ProbeIsInit) {
      // Its end may kill the bystander before it tells what it was sent.
      for (const long call : {__NR_kill, __NR_tkill, __NR_tgkill}) {
        rules.push_back({call, kKill});
      }
    }
    Case k{name, filter(kAllow, rules)};
    k.out = Output::ReaderGone;
    k.sigpipe = state;
    k.pid_ns = ns;
    c.push_back(k);
  }
  {
    Case k{"full-nonblocking-output", filter(kAllow, refuse)};
    k.out = Output::FullNonBlocking;
    c.push_back(k);
  }
  {
    Case k{"unprivileged", {}};
    k.uid = 65534;
    c.push_back(k);
  }
  return c;
}

// ---- Running one --------------------------------------------------------

void say(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(1, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::string read_all(int fd) {
  std::string got;
  char buf[65536];
  for (ssize_t n = read(fd, buf, sizeof buf); n != 0;
       n = read(fd, buf, sizeof buf)) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return got;
}

void run(const Case& k) {
  say(std::string("case ") + k.name + "\n");
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    say(std::string("ended ") + k.name + ": no pipe\n");
    return;
  }
  if (k.out == Output::ReaderGone) {
    close(out[0]);
    out[0] = -1;
  }
  size_t filled = 0;
  if (k.out == Output::FullNonBlocking) {
    fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
    filled = fill(out[1]);
  }
  sock_fprog prog{static_cast<unsigned short>(k.filter.size()),
                  const_cast<sock_filter*>(k.filter.data())};
  int report[2] = {-1, -1};
  if (k.pid_ns != PidNamespace::Shared && pipe2(report, O_CLOEXEC) != 0) {
    say(std::string("ended ") + k.name + ": no pipe\n");
    return;
  }
  const pid_t pid =
      k.pid_ns == PidNamespace::Shared ? fork() : fork_into_pid_namespace();
  if (pid == 0) {
    if (k.pid_ns != PidNamespace::Shared) {
      enter_pid_namespace(k.pid_ns, report[1]);
    }
    dup2(out[1], 1);
    set_sigpipe(k.sigpipe);
    if (k.uid != 0 && (setgid(k.uid) != 0 || setuid(k.uid) != 0)) _exit(125);
    if (!k.filter.empty() && !install_filter(prog)) _exit(126);
    char* const argv[] = {const_cast<char*>(kProbe), nullptr};
    char* const envp[] = {nullptr};
    execve(kProbe, argv, envp);
    _exit(127);
  }
  close(out[1]);
  if (report[1] >= 0) close(report[1]);
  std::string got;
  if (out[0] >= 0) {
    // A full output is drained only after a while, so that the probe meets
    // EAGAIN and has to wait for it.
    if (k.out == Output::FullNonBlocking) usleep(300 * 1000);
    got = read_all(out[0]);
  }
  int status = 0;
  // A probe whose ptrace succeeded is our tracee: a stop is not an end.
  while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    kill(pid, SIGKILL);
  }
  // Whatever the bystander was sent shows among the probe's lines.
  if (report[0] >= 0) got += bystander_saw(read_all(report[0]), status);
  if (filled > 0) {
    got = got.size() >= filled && got.find_first_not_of('x') >= filled
              ? got.substr(filled)
              : "<filler lost>\n";
  }
  say(got);
  say(std::string("ended ") + k.name + ": " +
      (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                           : "exit " + std::to_string(WEXITSTATUS(status))) +
      "\n");
}

}  // namespace

int main() {
  // The kernel hands /init a console only if /dev/console is in the
  // archive; it is, so 0, 1 and 2 are the console here.
  for (const Case& k : cases()) run(k);
  say("init: done\n");
  sync();
  reboot(RB_POWER_OFF);
  return 0;
}
