// SPDX-License-Identifier: Apache-2.0
// The first process of a small arm64 machine that qemu boots with Debian's
// arm64 kernel: it runs the aarch64 probe, and then the 32-bit ARM door's
// probe beside it, through the cases of /cases (the
// tests' case list, tests/cases, put in the initramfs) that run on arm64,
// each in a child of its own, under real arm64 seccomp filters where the
// case has one, writes each case's output and how the child ended on the
// console, and powers the machine off. The host reads the console and
// compares.
//
// The console lines, per case:
//
//   case NAME
//   <whatever the probe wrote>
//   ended NAME: exit N | signal N
//
// with NAME "arm/CASE" for the ARM door's probe, whose filters are written
// for ARM's architecture and numbers.
//
// and, last, "init: done", or "init: " and why no case could run. Plain
// static C++, built with Debian's aarch64 cross compiler like the probe.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "../cases.h"
#include "../child.h"

namespace {

constexpr char kProbe[] = "/probe";
constexpr char kProbeArm[] = "/probe-arm";
constexpr char kCases[] = "/cases";

// A probe still running after this many seconds is killed, and its case
// ends by SIGKILL, which no case wants: a hang fails one case, and the
// machine goes on to the next.
constexpr unsigned kDeadlineSeconds = 5;
volatile pid_t running = 0;

extern "C" void kill_running(int /*sig*/) {
  if (running > 0) kill(running, SIGKILL);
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

// Waits until the probe PID of ABI sits in the call it waits in for room
// in its output (ppoll; poll for ARM's): true once it does, false if it
// ends first (or the alarm ends it).
bool waits_in_poll(pid_t pid, const Abi& abi) {
  for (;;) {
    if (blocked_call(pid) == abi.poll) return true;
    siginfo_t end{};
    if (waitid(P_PID, static_cast<id_t>(pid), &end,
               WEXITED | WNOHANG | WNOWAIT) == 0 &&
        end.si_pid == pid) {
      return false;
    }
    usleep(1000);
  }
}

void run(const ProbeCase& k) {
  const bool arm = k.abi == &kArmAbi;
  const char* probe = arm ? kProbeArm : kProbe;
  const std::string name = (arm ? "arm/" : "") + k.name;
  say("case " + name + "\n");
  int out[2] = {-1, -1};
  if (k.out == Stdout::DevFull) {
    out[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
  } else if (k.out != Stdout::Closed && pipe2(out, O_CLOEXEC) != 0) {
    say("ended " + name + ": no pipe\n");
    return;
  }
  if (k.out == Stdout::ReaderGone) {
    close(out[0]);
    out[0] = -1;
  }
  size_t filled = 0;
  if (k.out == Stdout::FullNonBlocking) {
    fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
    filled = fill(out[1]);
  }
  const sock_fprog prog{static_cast<unsigned short>(k.filter.size()),
                        const_cast<sock_filter*>(k.filter.data())};
  std::vector<char*> argv;
  if (!k.no_argv) argv.push_back(const_cast<char*>(probe));
  for (const std::string& a : k.args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int report[2] = {-1, -1};
  if (k.pid_ns != PidNamespace::Shared && pipe2(report, O_CLOEXEC) != 0) {
    say("ended " + name + ": no pipe\n");
    return;
  }
  const pid_t pid =
      k.pid_ns == PidNamespace::Shared ? fork() : fork_into_pid_namespace();
  if (pid == 0) {
    if (k.pid_ns != PidNamespace::Shared) {
      enter_pid_namespace(k.pid_ns, report[1]);
    }
    if (out[1] >= 0) {
      dup2(out[1], 1);
    } else {
      close(1);
    }
    set_sigpipe(k.sigpipe);
    if (k.uid != 0 && (setgid(k.uid) != 0 || setuid(k.uid) != 0)) _exit(125);
    if (!k.filter.empty() && !install_filter(prog)) _exit(126);
    char* const envp[] = {nullptr};  // this machine has no environment
    execve(probe, argv.data(), envp);
    _exit(127);
  }
  running = pid;
  alarm(kDeadlineSeconds);
  if (out[1] >= 0) close(out[1]);
  if (report[1] >= 0) close(report[1]);
  std::string got;
  if (out[0] >= 0) {
    // A full output is drained once the probe, having met EAGAIN, waits for
    // room in it: not before, however slow the machine. A probe that never
    // waits fails its case.
    const bool waited =
        k.out != Stdout::FullNonBlocking || waits_in_poll(pid, *k.abi);
    got = read_all(out[0]);
    if (!waited) got += "<never waited for room in its full output>\n";
  }
  int status = 0;
  // A probe whose ptrace succeeded is our tracee: a stop is not an end.
  for (;;) {
    const pid_t w = waitpid(pid, &status, 0);
    if (w == pid && WIFSTOPPED(status)) {
      kill(pid, SIGKILL);
    } else if (w == pid || errno != EINTR) {
      break;
    }
  }
  alarm(0);
  running = 0;
  // Whatever the bystander was sent shows among the probe's lines.
  if (report[0] >= 0) got += bystander_saw(read_all(report[0]), status);
  if (filled > 0) {
    got = got.size() >= filled && got.find_first_not_of('x') >= filled
              ? got.substr(filled)
              : "<filler lost>\n";
  }
  say(got);
  say("ended " + name + ": " +
      (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                           : "exit " + std::to_string(WEXITSTATUS(status))) +
      "\n");
}

}  // namespace

int main() {
  // The kernel hands /init a console only if /dev/console is in the
  // archive; it is, so 0, 1 and 2 are the console here.
  // No SA_RESTART: the alarm also breaks a read that waits on the probe.
  struct sigaction on_alarm = {};
  on_alarm.sa_handler = kill_running;
  sigaction(SIGALRM, &on_alarm, nullptr);
  // Where the harness sees the call the probe sits in.
  mkdir("/proc", 0555);
  mount("proc", "/proc", "proc", 0, nullptr);
  try {
    for (const ProbeCase& k : read_cases(kCases, "arm64")) run(k);
    for (const ProbeCase& k : read_cases(kCases, "arm64", kArmAbi)) run(k);
    say("init: done\n");
  } catch (const std::exception& e) {
    say(std::string("init: ") + e.what() + "\n");
  }
  sync();
  reboot(RB_POWER_OFF);
  return 0;
}
