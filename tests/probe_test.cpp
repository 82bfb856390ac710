// SPDX-License-Identifier: Apache-2.0
// Runs the real confprobe binary under real seccomp filters and compares what
// comes out: the whole of standard output (with the child's pid put in),
// standard error, and how the process ended.

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cases.h"
#include "child.h"

namespace {

// The probes under test: the build tree's, unless CONFPROBE_BINARY (and
// CONFPROBE_BINARY_AARCH64) name another build, as the compilers test does
// to run these same cases on each compiler's probe.
std::string from_env(const char* name, const char* otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : otherwise;
}
const std::string kProbe = from_env("CONFPROBE_BINARY", CONFPROBE_PATH);
// The case list: the source tree's, unless CONFPROBE_CASES names a copy,
// as on a host under test, which has no source tree.
const std::string kCases = from_env("CONFPROBE_CASES", CONFPROBE_CASES_PATH);
constexpr char kStrace[] = STRACE_PATH;
// The aarch64 probe runs under qemu's user-mode emulation.
const std::string kProbeAarch64 =
    from_env("CONFPROBE_BINARY_AARCH64", CONFPROBE_AARCH64_PATH);
constexpr char kQemu[] = QEMU_AARCH64_PATH;
// ... and the 32-bit ARM probe, built beside it, under qemu-arm.
const std::string kProbeArm =
    from_env("CONFPROBE_BINARY_ARM", CONFPROBE_ARM_PATH);
constexpr char kQemuArm[] = QEMU_ARM_PATH;
// The probes of the 32-bit doors into this kernel, i386's and x32's, run
// the native cases with their own call numbers. Where this kernel runs no
// x32 process, their cases skip, unless CONFPROBE_EVERY_DOOR is 1, as on
// the booted hosts, whose kernels are started with x32 on: there a door
// that cannot run fails.
const std::string kProbeI386 =
    from_env("CONFPROBE_BINARY_I386", CONFPROBE_I386_PATH);
const std::string kProbeX32 =
    from_env("CONFPROBE_BINARY_X32", CONFPROBE_X32_PATH);
const bool kEveryDoor = from_env("CONFPROBE_EVERY_DOOR", "0") == "1";

const std::string& probe_of(const Abi& abi) {
  if (&abi == &kI386Abi) return kProbeI386;
  if (&abi == &kX32Abi) return kProbeX32;
  return kProbe;
}

// Whether this kernel starts PROBE at all, or why not: an exec that fails
// says it in the child, through a pipe that an exec that works closes.
std::string why_not_run(const std::string& probe) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0) _exit(125);
    char* const argv[] = {const_cast<char*>(probe.c_str()), nullptr};
    execve(probe.c_str(), argv, environ);
    const int error = errno;
    const ssize_t sent = write(report[1], &error, sizeof error);
    _exit(sent == sizeof error ? 127 : 126);
  }
  close(report[1]);
  int error = 0;
  const bool failed = read(report[0], &error, sizeof error) == sizeof error;
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!failed) return "";
  return "this kernel does not start " + probe + ": " + std::strerror(error) +
         (error == ENOEXEC
              ? " (a kernel runs x32 with CONFIG_X86_X32_ABI, and Debian's "
                "with syscall.x32=y; the booted hosts run it)"
              : "");
}

// Why this kernel cannot start ABI's probe, asked once an ABI; "" if it
// can.
const std::string& why_door_closed(const Abi& abi) {
  static std::map<const Abi*, std::string> why;
  const auto known = why.find(&abi);
  if (known != why.end()) return known->second;
  return why[&abi] = why_not_run(probe_of(abi));
}

// The full name of the test that runs, as CTest names it.
std::string this_test() {
  const testing::TestInfo* info =
      testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// Skips the test where this kernel cannot start ABI's probe, saying why in
// the suite's words for a skip, or fails it where every door must run.
#define SKIP_UNLESS_DOOR_RUNS(abi)                                \
  do {                                                            \
    const std::string& why = why_door_closed(abi);                \
    if (!why.empty()) {                                           \
      if (kEveryDoor) FAIL() << why;                              \
      std::cout << "skip " << this_test() << ": " << why << "\n"; \
      GTEST_SKIP() << why;                                        \
    }                                                             \
  } while (false)
// A probe still running after this is killed and its case fails: it runs
// for milliseconds, so a hang costs one case a few seconds, not the suite.
constexpr auto kDeadline = std::chrono::seconds(5);

// ---- What the tests expect -------------------------------------------------

std::string bpf(int e) { return probe_line(0, {std::to_string(e)}); }
std::string keyctl(int e) { return probe_line(1, {std::to_string(e)}); }
std::string ptrace(int e) { return probe_line(2, {std::to_string(e)}); }
// The pid is only known once the child runs; "{pid}" stands for it.
std::string getpid_line(const std::string& result, int e) {
  return probe_line(3, {result, std::to_string(e)});
}

Ending exited(int code) { return {End::Exit, code}; }
Ending killed_by(int sig) { return {End::Signal, sig}; }

std::string describe(Ending e) {
  switch (e.how) {
    case End::Exit:
      return "exit " + std::to_string(e.value);
    case End::Signal:
      return strsignal(e.value);
    case End::Stop:
      return std::string("stopped by ") + strsignal(e.value);
  }
  return "?";
}

// ---- The harness -----------------------------------------------------------

struct Launch {
  std::vector<sock_filter> filter;  // none if empty
  Stdout out = Stdout::Pipe;
  Sigpipe sigpipe = Sigpipe::Default;
  std::vector<std::string> argv{kProbe};  // empty: argc 0
  bool empty_env = false;
  std::string program = kProbe;
  const Abi* abi = &kNativeAbi;  // the probe's, whose calls are supervised
  PidNamespace pid_ns = PidNamespace::Shared;
  Writes writes = Writes::Kernel;
  bool answers_getpid = false;
  int64_t getpid_answer = 0;
};

struct Result {
  pid_t pid = -1;
  std::string out;
  std::string err;
  int status = 0;
  int stopped_by = 0;     // the signal that stopped the probe for its tracer
  bool killed = false;    // at the deadline
  bool waited = false;    // seen waiting for room in a full output
  std::string bystander;  // what the bystander in the pid namespace was sent
};

std::string describe(const Result& r) {
  if (r.stopped_by != 0) return describe(Ending{End::Stop, r.stopped_by});
  if (WIFEXITED(r.status)) return describe(exited(WEXITSTATUS(r.status)));
  if (WIFSIGNALED(r.status)) return describe(killed_by(WTERMSIG(r.status)));
  return "status " + std::to_string(r.status);
}
// A probe that stopped was then killed by the harness: the stop is how it
// ended, as far as it could.
bool matches(const Result& r, Ending e) {
  if (r.stopped_by != 0 || e.how == End::Stop) {
    return e.how == End::Stop && r.stopped_by == e.value;
  }
  if (e.how == End::Signal) {
    return WIFSIGNALED(r.status) && WTERMSIG(r.status) == e.value;
  }
  return WIFEXITED(r.status) && WEXITSTATUS(r.status) == e.value;
}

// Whether process PID, or one below it (the probe under strace), sits in
// the call the probe of ABI waits in for room in its output: poll, or
// ppoll, in which qemu-user waits for the aarch64 probe's.
bool waiting_in_poll(pid_t pid, const Abi& abi) {
  const long nr = blocked_call(pid);
  if (nr == abi.poll || nr == __NR_poll || nr == __NR_ppoll) return true;
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" +
                         std::to_string(pid) + "/children");
  for (pid_t child = 0; children >> child;) {
    if (waiting_in_poll(child, abi)) return true;
  }
  return false;
}

void read_some(int& fd, std::string& into) {
  char buf[65536];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    close(fd);
    fd = -1;
  }
}

// ---- A supervisor of the probe's calls -----------------------------------
//
// A confinement may answer the probe's calls itself, through seccomp's user
// notification: the harness does so for writes where a case's Writes says
// how, and for getpid where the case gives an answer or has the reader
// leave there.

struct Supervised {
  bool writes;
  bool getpid;
};

// In the child: a filter that hands the calls named, as the probe of ABI
// makes them, to a supervisor, whose descriptor goes to the parent over
// SOCK. Async-signal-safe.
bool hand_calls_over(int sock, Supervised calls, const Abi& abi) {
  const uint32_t allow = SECCOMP_RET_ALLOW;
  const uint32_t notify = SECCOMP_RET_USER_NOTIF;
  sock_filter prog[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, abi.audit_arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, allow),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(abi.write), 0,
               1),
      BPF_STMT(BPF_RET | BPF_K, calls.writes ? notify : allow),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(abi.getpid), 0,
               1),
      BPF_STMT(BPF_RET | BPF_K, calls.getpid ? notify : allow),
      BPF_STMT(BPF_RET | BPF_K, allow),
  };
  sock_fprog fprog{sizeof prog / sizeof prog[0], prog};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  const int fd =
      static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                               SECCOMP_FILTER_FLAG_NEW_LISTENER, &fprog));
  if (fd < 0) return false;
  char byte = 0;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fd)] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof fd);
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  const bool sent = sendmsg(sock, &msg, 0) == 1;
  close(fd);
  return sent;
}

// In the parent: the supervisor's descriptor, as the child sent it.
int supervisor_fd(int sock) {
  char byte = 0;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  if (recvmsg(sock, &msg, MSG_CMSG_CLOEXEC) != 1) return -1;
  const cmsghdr* c = CMSG_FIRSTHDR(&msg);
  if (c == nullptr || c->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  return fd;
}

// The bytes process PID asked to write from ADDRESS, a page at most.
std::string asked_bytes(pid_t pid, uint64_t address, uint64_t asked) {
  constexpr uint64_t kPage = 4096;
  std::string bytes(std::min(asked, kPage), '\0');
  const std::string mem = "/proc/" + std::to_string(pid) + "/mem";
  const int fd = open(mem.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd < 0 ? -1
                           : pread(fd, bytes.data(), bytes.size(),
                                   static_cast<off_t>(address));
  if (fd >= 0) close(fd);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

// The supervisor's side of a run: its descriptor, the run it answers for,
// and how many writes it has seen.
struct Supervisor {
  int fd;
  const Launch& s;
  int writes_seen = 0;
};

// Answers one call handed over. A write is answered as the run's Writes
// says; what an answer says went out is put in OUT. After many answers of its
// own it refuses writes with EIO, so that a probe that writes on and on comes
// to an end. At getpid, the reader of the probe's output (*OUT_FD) may read
// what is there and leave, before the call goes on to the kernel or gets
// the case's answer.
void answer(Supervisor& sup, std::string& out, int& out_fd) {
  constexpr int kMostAnswers = 64;
  seccomp_notif req{};
  if (ioctl(sup.fd, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) return;
  seccomp_notif_resp resp{};
  resp.id = req.id;
  resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;  // the kernel's answer
  if (req.data.nr == sup.s.abi->getpid) {
    if (sup.s.out == Stdout::ReaderLeavesAtGetpid && out_fd >= 0) {
      // The earlier lines were written before getpid was called: all there.
      fcntl(out_fd, F_SETFL, fcntl(out_fd, F_GETFL) | O_NONBLOCK);
      char buf[4096];
      for (;;) {
        const ssize_t n = read(out_fd, buf, sizeof buf);
        if (n > 0) {
          out.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          break;
        }
      }
      close(out_fd);
      out_fd = -1;
    }
    if (sup.s.answers_getpid) {
      resp.flags = 0;
      resp.val = sup.s.getpid_answer;
    }
  } else if (req.data.nr == sup.s.abi->write) {
    const uint64_t asked = req.data.args[2];
    const bool first = sup.writes_seen++ == 0;
    if (sup.writes_seen > kMostAnswers) {
      resp.flags = 0;
      resp.error = -EIO;
    } else if (sup.s.writes == Writes::Overreported ||
               sup.s.writes == Writes::Short) {
      std::string bytes =
          asked_bytes(static_cast<pid_t>(req.pid), req.data.args[1], asked);
      if (sup.s.writes == Writes::Short) bytes.resize((bytes.size() + 1) / 2);
      out += bytes;
      resp.flags = 0;
      resp.val = static_cast<int64_t>(
          sup.s.writes == Writes::Short ? bytes.size() : asked + 4096);
    } else if (first && sup.s.writes == Writes::EintrOnce) {
      resp.flags = 0;
      resp.error = -EINTR;
    } else if (first && sup.s.writes == Writes::EpipeOnce) {
      resp.flags = 0;
      resp.error = -EPIPE;
    }
  }
  ioctl(sup.fd, SECCOMP_IOCTL_NOTIF_SEND, &resp);
}

// ---- Running the probe -----------------------------------------------------

// Forks; the child sets up stdout, the SIGPIPE state and the filter, then
// execs. The parent collects stdout, stderr and the wait status. Only
// async-signal-safe calls happen in the child.
Result run(const Launch& s) {
  const sock_fprog fprog{static_cast<unsigned short>(s.filter.size()),
                         const_cast<sock_filter*>(s.filter.data())};

  std::vector<char*> argv;
  argv.reserve(s.argv.size() + 1);
  for (const std::string& a : s.argv)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char* no_env[] = {nullptr};
  char** envp = s.empty_env ? no_env : environ;

  int out[2] = {-1, -1};
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  size_t filled = 0;
  switch (s.out) {
    case Stdout::Pipe:
    case Stdout::ReaderGone:
    case Stdout::FullNonBlocking:
    case Stdout::ReaderLeavesAtGetpid:
      if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      break;
    case Stdout::DevFull:
      out[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
      break;
    case Stdout::Closed:
      break;
  }
  if (s.out == Stdout::ReaderGone) {
    close(out[0]);
    out[0] = -1;
  }
  if (s.out == Stdout::FullNonBlocking) {
    fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
    filled = fill(out[1]);
  }

  int report[2] = {-1, -1};
  if (s.pid_ns != PidNamespace::Shared && pipe2(report, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }

  const Supervised supervised{
      s.writes != Writes::Kernel,
      s.answers_getpid || s.out == Stdout::ReaderLeavesAtGetpid};
  int handover[2] = {-1, -1};
  if ((supervised.writes || supervised.getpid) &&
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, handover) != 0) {
    throw std::runtime_error("socketpair");
  }

  const pid_t pid =
      s.pid_ns == PidNamespace::Shared ? fork() : fork_into_pid_namespace();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (s.pid_ns != PidNamespace::Shared)
      enter_pid_namespace(s.pid_ns, report[1]);
    if (out[1] >= 0) {
      dup2(out[1], 1);
    } else {
      close(1);
    }
    dup2(err[1], 2);
    set_sigpipe(s.sigpipe);
    if (!s.filter.empty() && !install_filter(fprog)) _exit(126);
    if (handover[1] >= 0 && !hand_calls_over(handover[1], supervised, *s.abi))
      _exit(125);
    execve(s.program.c_str(), argv.data(), envp);
    _exit(127);
  }

  if (out[1] >= 0) close(out[1]);
  close(err[1]);
  if (report[1] >= 0) close(report[1]);
  Result r;
  r.pid = pid;
  Supervisor sup{-1, s};
  if (handover[0] >= 0) {
    close(handover[1]);
    sup.fd = supervisor_fd(handover[0]);
    close(handover[0]);
  }
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + kDeadline;
  // A full output is drained once the probe waits for room in it, having
  // met EAGAIN: not before, however slow the machine, nor ever if it never
  // waits (then it is drained when the probe's other pipe closes).
  bool draining = s.out != Stdout::FullNonBlocking;
  int fds[2] = {out[0], err[0]};
  std::string* into[2] = {&r.out, &r.err};
  while (fds[0] >= 0 || fds[1] >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      kill(pid, SIGKILL);
      r.killed = true;
      break;
    }
    if (!draining && waiting_in_poll(pid, *s.abi)) {
      draining = true;
      r.waited = true;
    } else if (!draining && fds[1] < 0) {
      draining = true;
    }
    pollfd p[3] = {{draining ? fds[0] : -1, POLLIN, 0},
                   {fds[1], POLLIN, 0},
                   {sup.fd, POLLIN, 0}};
    // A stop holds the pipes open without a word; look for one now and
    // then.
    const auto wake =
        std::min(deadline, now + std::chrono::milliseconds(draining ? 20 : 1));
    const int ms =
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(wake - now)
                .count()) +
        1;
    if (poll(p, 3, ms) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (p[i].revents != 0) read_some(fds[i], *into[i]);
    }
    if ((p[2].revents & POLLIN) != 0) {
      answer(sup, r.out, fds[0]);
    } else if (p[2].revents != 0) {
      close(sup.fd);  // the probe has ended
      sup.fd = -1;
    }
    // A probe whose ptrace succeeded is our tracee: a signal stops it for
    // us instead of ending it, and it would wait there for ever. Note the
    // stop (left to be waited for: WNOWAIT) and end it, so that the pipes
    // close.
    siginfo_t stop{};
    if (r.stopped_by == 0 &&
        waitid(P_PID, static_cast<id_t>(pid), &stop,
               WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
        stop.si_pid == pid) {
      r.stopped_by = stop.si_status;
      kill(pid, SIGKILL);
    }
  }
  if (sup.fd >= 0) close(sup.fd);
  for (const int fd : fds) {
    if (fd >= 0) close(fd);
  }

  // A probe whose ptrace succeeded is our tracee and stops instead of dying
  // on most signals, so only SIGKILL is sure to end it.
  for (;;) {
    const pid_t w = waitpid(pid, &r.status, WNOHANG);
    if (w == pid && !WIFSTOPPED(r.status)) break;
    // A stopped tracee waits for its tracer and would never go on alone.
    if (w == pid) {
      if (r.stopped_by == 0) r.stopped_by = WSTOPSIG(r.status);
      kill(pid, SIGKILL);
    } else if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      r.killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The namespace has ended with its first process, and with it every
  // writer of the report.
  if (report[0] >= 0) {
    std::string said;
    while (report[0] >= 0) read_some(report[0], said);
    r.bystander = bystander_saw(said, r.status);
  }

  if (filled > 0) {
    // What the pipe held before the start comes first; take it off.
    if (r.out.size() >= filled && r.out.find_first_not_of('x') >= filled) {
      r.out.erase(0, filled);
    } else {
      r.out = "<filler lost: " + std::to_string(r.out.size()) + " bytes>";
    }
  }
  // Output full at the start that the probe never waited on: its case would
  // pass without the wait it is there for.
  if (s.out == Stdout::FullNonBlocking && !r.waited) {
    ADD_FAILURE() << "the probe never waited for room in its full output";
  }
  return r;
}

std::string with_pid(std::string text, pid_t pid) {
  const std::string mark = "{pid}";
  for (size_t at = text.find(mark); at != std::string::npos;
       at = text.find(mark)) {
    text.replace(at, mark.size(), std::to_string(pid));
  }
  return text;
}

// ---- The cases -------------------------------------------------------------

// The cases of tests/cases that run WHERE, for the probe of ABI; none where
// the list cannot be read, which CaseList.IsReadable reports.
std::vector<ProbeCase> cases_for(const char* where,
                                 const Abi& abi = kNativeAbi) {
  try {
    return read_cases(kCases, where, abi);
  } catch (const std::exception&) {
    return {};
  }
}

TEST(CaseList, IsReadable) {
  for (const char* where : {"native", "qemu", "arm64"}) {
    try {
      EXPECT_FALSE(read_cases(kCases, where).empty()) << where;
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// How the harness starts a case: the probe of the case's ABI, or the
// aarch64 one under qemu-user.
Launch launch(const ProbeCase& c, bool emulated) {
  Launch s;
  s.abi = c.abi;
  s.program = probe_of(*c.abi);
  s.argv = {s.program};
  if (emulated && c.where == "qemu-arm") {
    s.program = kQemuArm;
    s.argv = {kQemuArm, kProbeArm};
  } else if (emulated) {
    s.program = kQemu;
    s.argv = {kQemu, kProbeAarch64};
  }
  s.filter = c.filter;
  s.out = c.out;
  s.sigpipe = c.sigpipe;
  s.pid_ns = c.pid_ns;
  s.writes = c.writes;
  s.answers_getpid = c.answers_getpid;
  s.getpid_answer = c.getpid_answer;
  s.empty_env = c.empty_env;
  if (c.no_argv) s.argv.clear();
  s.argv.insert(s.argv.end(), c.args.begin(), c.args.end());
  return s;
}

}  // namespace

// Found by argument-dependent lookup, so in the namespace of ProbeCase, not
// in an unnamed one.
// NOLINTNEXTLINE(misc-use-internal-linkage)
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

namespace {

class Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, Output) {
  const ProbeCase& c = GetParam();
  ASSERT_EQ(c.uid, 0U) << "the harness runs a case as the user who runs it";
  SKIP_UNLESS_DOOR_RUNS(*c.abi);
  const Result r = run(launch(c, c.where.rfind("qemu", 0) == 0));
  ASSERT_FALSE(r.killed) << "still running after " << kDeadline.count()
                         << " s: the harness killed it";
  EXPECT_EQ(r.out, with_pid(c.expected, r.pid));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.bystander, "") << "the probe signalled another process";
  EXPECT_TRUE(matches(r, c.ending))
      << "ended by " << describe(r) << ", want " << describe(c.ending);
}

std::string case_name(const testing::TestParamInfo<ProbeCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Confinements, Probe,
                         testing::ValuesIn(cases_for("native")), case_name);
INSTANTIATE_TEST_SUITE_P(Aarch64UnderQemu, Probe,
                         testing::ValuesIn(cases_for("qemu")), case_name);
// The emulator's cases for the 32-bit ARM probe, under qemu-arm.
std::vector<ProbeCase> arm_under_qemu() {
  std::vector<ProbeCase> cases = cases_for("qemu");
  for (ProbeCase& c : cases) c.where = "qemu-arm";
  return cases;
}
INSTANTIATE_TEST_SUITE_P(ArmUnderQemu, Probe,
                         testing::ValuesIn(arm_under_qemu()), case_name);
// The same cases through the 32-bit doors, with their filters written for
// each door's architecture and numbers.
INSTANTIATE_TEST_SUITE_P(I386, Probe,
                         testing::ValuesIn(cases_for("native", kI386Abi)),
                         case_name);
// Where this kernel runs no x32 process, the x32 door's cases are left out,
// and its Door tests below say why.
std::vector<ProbeCase> cases_for_door(const Abi& abi) {
  if (!kEveryDoor && !why_door_closed(abi).empty()) return {};
  return cases_for("native", abi);
}
INSTANTIATE_TEST_SUITE_P(X32, Probe, testing::ValuesIn(cases_for_door(kX32Abi)),
                         case_name);

// ---- The system calls themselves ------------------------------------------

// The calls in an strace of the probe (strace -f -qq -e signal=none), in
// order; getpid's result goes to GETPID_RESULT.
std::vector<std::string> strace_calls(const std::string& trace,
                                      std::string& getpid_result) {
  std::vector<std::string> calls;
  std::istringstream in(trace);
  const std::regex call(R"(^(?:\[pid +\d+\] )?(\w+)\(.*?(?:= (\d+))?$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, call)) {
      ADD_FAILURE() << "not a call: " << line;
      continue;
    }
    calls.push_back(m[1]);
    if (m[1] == "getpid") getpid_result = m[2];
  }
  return calls;
}

// The calls in qemu's -strace of the probe, process PID, in order. qemu
// prints "PID name(arguments) = result" (the last call, exit_group, has no
// result) and "--- SIGNAL {...} ---" for a signal.
std::vector<std::string> qemu_calls(const std::string& trace, pid_t pid) {
  std::vector<std::string> calls;
  std::istringstream in(trace);
  // Arguments may hold parentheses of their own: qemu 10 prints a null
  // pointer as "(nil)".
  const std::regex call(R"(^(\d+) (\w+)\((.*?)\)(?: = .*)?$)");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("--- ", 0) == 0) continue;
    std::smatch m;
    if (!std::regex_match(line, m, call)) {
      ADD_FAILURE() << "not a call: " << line;
      continue;
    }
    EXPECT_EQ(m[1], std::to_string(pid)) << line;
    calls.push_back(m[2]);
    if (m[2] == "bpf" || m[2] == "keyctl" || m[2] == "ptrace") {
      EXPECT_EQ(m[3], "0,0,0,0,0,0")
          << "a probe with other than zeros: " << line;
    }
  }
  return calls;
}

Launch under_strace() {
  Launch s;
  s.program = kStrace;
  s.argv = {kStrace, "-f", "-qq", "-e", "signal=none", kProbe};
  return s;
}

Launch under_qemu_strace() {
  Launch s;
  s.program = kQemu;
  s.argv = {kQemu, "-strace", kProbeAarch64};
  return s;
}

Launch arm_under_qemu_strace() {
  Launch s;
  s.program = kQemuArm;
  s.argv = {kQemuArm, "-strace", kProbeArm};
  return s;
}

// The error this kernel answers call NR with all arguments zero, as the
// probe makes it, or 0. Asked of bpf and keyctl, it fails without a trace:
// no map without its attributes, no keyring 0.
int kernel_answer(long nr) {
  errno = 0;
  return syscall(nr, 0, 0, 0, 0, 0, 0) == -1 ? errno : 0;
}

TEST(Syscalls, SuccessPathMakesOnlyTheProbesWritesAndExit) {
  const Result r = run(under_strace());
  ASSERT_FALSE(r.killed);
  ASSERT_TRUE(matches(r, exited(0))) << describe(r) << r.err;
  std::string probe_pid;
  const std::vector<std::string> want{"execve", "bpf",       "write", "keyctl",
                                      "write",  "ptrace",    "write", "getpid",
                                      "write",  "exit_group"};
  EXPECT_EQ(strace_calls(r.err, probe_pid), want) << r.err;
  // With no filter, the lines are the kernel's answers, which depend on the
  // kernel and on who asks (bpf: EINVAL here, EPERM from Linux 6.1 to a
  // user), so the harness asks them itself, as the same user. Being traced
  // already, the process cannot ask to be traced: EPERM.
  EXPECT_EQ(r.out, bpf(kernel_answer(SYS_bpf)) +
                       keyctl(kernel_answer(SYS_keyctl)) + ptrace(1) +
                       getpid_line(probe_pid, 0))
      << "the kernel's answers to the harness, as " << geteuid();
}

TEST(Syscalls, Aarch64SuccessPathAsQemuSeesIt) {
  const Result r = run(under_qemu_strace());
  ASSERT_FALSE(r.killed);
  ASSERT_TRUE(matches(r, exited(0))) << describe(r) << r.err;
  const std::vector<std::string> want{"bpf",    "write",  "keyctl",
                                      "write",  "ptrace", "write",
                                      "getpid", "write",  "exit_group"};
  EXPECT_EQ(qemu_calls(r.err, r.pid), want) << r.err;
}

TEST(Syscalls, ArmSuccessPathAsQemuSeesIt) {
  const Result r = run(arm_under_qemu_strace());
  ASSERT_FALSE(r.killed);
  ASSERT_TRUE(matches(r, exited(0))) << describe(r) << r.err;
  const std::vector<std::string> want{"bpf",    "write",  "keyctl",
                                      "write",  "ptrace", "write",
                                      "getpid", "write",  "exit_group"};
  EXPECT_EQ(qemu_calls(r.err, r.pid), want) << r.err;
}

// On a broken pipe with SIGPIPE ignored, the probe takes back the default
// action, unblocks the signal and makes the failed write again, which the
// kernel answers with SIGPIPE. Nothing else: no getpid, no kill. S is the
// probe under strace or qemu's -strace.
Result broken_pipe_traced(Launch s) {
  s.out = Stdout::ReaderGone;
  s.sigpipe = Sigpipe::Ignored;
  Result r = run(s);
  EXPECT_FALSE(r.killed);
  EXPECT_TRUE(matches(r, killed_by(SIGPIPE))) << describe(r);
  return r;
}

TEST(Syscalls, BrokenPipePathWritesAgainAndDies) {
  const Result r = broken_pipe_traced(under_strace());
  std::string unused;
  const std::vector<std::string> want{
      "execve", "bpf", "write", "rt_sigaction", "rt_sigprocmask", "write"};
  EXPECT_EQ(strace_calls(r.err, unused), want) << r.err;
}

TEST(Syscalls, Aarch64BrokenPipePathAsQemuSeesIt) {
  const Result r = broken_pipe_traced(under_qemu_strace());
  const std::vector<std::string> want{"bpf", "write", "rt_sigaction",
                                      "rt_sigprocmask", "write"};
  EXPECT_EQ(qemu_calls(r.err, r.pid), want) << r.err;
}

TEST(Syscalls, ArmBrokenPipePathAsQemuSeesIt) {
  const Result r = broken_pipe_traced(arm_under_qemu_strace());
  const std::vector<std::string> want{"bpf", "write", "rt_sigaction",
                                      "rt_sigprocmask", "write"};
  EXPECT_EQ(qemu_calls(r.err, r.pid), want) << r.err;
}

// With standard output full and non-blocking at the start, the first
// write meets EAGAIN; the probe then waits for room in poll (ppoll on
// aarch64), once, and writes again: it never spins on EAGAIN, whatever the
// machine's speed. S is the probe under strace or qemu's -strace.
Result full_output_traced(Launch s) {
  s.out = Stdout::FullNonBlocking;
  Result r = run(s);
  EXPECT_FALSE(r.killed);
  EXPECT_TRUE(matches(r, exited(0))) << describe(r);
  return r;
}

TEST(Syscalls, FullOutputWaitsOnceAndWritesAgain) {
  const Result r = full_output_traced(under_strace());
  std::string unused;
  const std::vector<std::string> want{
      "execve", "bpf",    "write", "poll",   "write", "keyctl",
      "write",  "ptrace", "write", "getpid", "write", "exit_group"};
  EXPECT_EQ(strace_calls(r.err, unused), want) << r.err;
}

TEST(Syscalls, Aarch64FullOutputAsQemuSeesIt) {
  const Result r = full_output_traced(under_qemu_strace());
  const std::vector<std::string> want{"bpf",    "write", "ppoll",     "write",
                                      "keyctl", "write", "ptrace",    "write",
                                      "getpid", "write", "exit_group"};
  EXPECT_EQ(qemu_calls(r.err, r.pid), want) << r.err;
}

TEST(Syscalls, ArmFullOutputAsQemuSeesIt) {
  const Result r = full_output_traced(arm_under_qemu_strace());
  const std::vector<std::string> want{"bpf",    "write", "poll",      "write",
                                      "keyctl", "write", "ptrace",    "write",
                                      "getpid", "write", "exit_group"};
  EXPECT_EQ(qemu_calls(r.err, r.pid), want) << r.err;
}

// ---- The 32-bit doors' calls ----------------------------------------------

// A call in an strace -n of the probe: its number, as strace read it, and
// its name.
struct Call {
  long nr;
  std::string name;
};

// The calls in an strace (-f -qq -n -e signal=none) of the probe, in order.
std::vector<Call> strace_numbered(const std::string& trace) {
  std::vector<Call> calls;
  std::istringstream in(trace);
  const std::regex call(R"(^(?:\[pid +\d+\] )?\[ *(\d+)\] (\w+)\(.*$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, call)) {
      ADD_FAILURE() << "not a call: " << line;
      continue;
    }
    calls.push_back({std::stol(m[1]), m[2]});
  }
  return calls;
}

// The calls by their names and numbers, WANT being the probe's ABI's and
// the first call the harness's own execve, by the native ABI. strace may
// show an x32 number with or without x32's bit.
void expect_calls(const std::string& trace, const Abi& abi,
                  const std::vector<std::pair<const char*, long>>& want) {
  const std::vector<Call> calls = strace_numbered(trace);
  ASSERT_EQ(calls.size(), want.size() + 1) << trace;
  EXPECT_EQ(calls[0].name, "execve") << trace;
  EXPECT_EQ(calls[0].nr, kNativeAbi.execve) << trace;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i + 1) + " of " + abi.name);
    EXPECT_EQ(calls[i + 1].name, want[i].first) << trace;
    EXPECT_EQ(calls[i + 1].nr & ~kX32, want[i].second & ~kX32) << trace;
  }
}

class Door : public testing::TestWithParam<const Abi*> {};

Launch door_under_strace(const Abi& abi) {
  Launch s;
  s.program = kStrace;
  s.argv = {kStrace, "-f", "-qq", "-n", "-e", "signal=none", probe_of(abi)};
  s.abi = &abi;
  return s;
}

TEST_P(Door, SuccessPathMakesTheNineCallsByItsNumbers) {
  const Abi& abi = *GetParam();
  SKIP_UNLESS_DOOR_RUNS(abi);
  const Result r = run(door_under_strace(abi));
  ASSERT_FALSE(r.killed);
  ASSERT_TRUE(matches(r, exited(0))) << describe(r) << r.err;
  expect_calls(r.err, abi,
               {{"bpf", abi.bpf},
                {"write", abi.write},
                {"keyctl", abi.keyctl},
                {"write", abi.write},
                {"ptrace", abi.ptrace},
                {"write", abi.write},
                {"getpid", abi.getpid},
                {"write", abi.write},
                {"exit_group", abi.exit_group}});
  // The kernel answers the door's calls with all arguments zero as it
  // answers the native ones; being traced already, the probe cannot ask to
  // be traced.
  const std::regex getpid_result(R"(getpid=(\d+) errno=0)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, getpid_result)) << r.out;
  EXPECT_EQ(r.out, bpf(kernel_answer(SYS_bpf)) +
                       keyctl(kernel_answer(SYS_keyctl)) + ptrace(1) +
                       getpid_line(m[1].str(), 0));
}

TEST_P(Door, BrokenPipePathWritesAgainAndDies) {
  const Abi& abi = *GetParam();
  SKIP_UNLESS_DOOR_RUNS(abi);
  const Result r = broken_pipe_traced(door_under_strace(abi));
  expect_calls(r.err, abi,
               {{"bpf", abi.bpf},
                {"write", abi.write},
                {"rt_sigaction", abi.rt_sigaction},
                {"rt_sigprocmask", abi.rt_sigprocmask},
                {"write", abi.write}});
}

TEST_P(Door, FullOutputWaitsOnceAndWritesAgain) {
  const Abi& abi = *GetParam();
  SKIP_UNLESS_DOOR_RUNS(abi);
  const Result r = full_output_traced(door_under_strace(abi));
  expect_calls(r.err, abi,
               {{"bpf", abi.bpf},
                {"write", abi.write},
                {"poll", abi.poll},
                {"write", abi.write},
                {"keyctl", abi.keyctl},
                {"write", abi.write},
                {"ptrace", abi.ptrace},
                {"write", abi.write},
                {"getpid", abi.getpid},
                {"write", abi.write},
                {"exit_group", abi.exit_group}});
}

INSTANTIATE_TEST_SUITE_P(Doors, Door, testing::Values(&kI386Abi, &kX32Abi),
                         [](const testing::TestParamInfo<const Abi*>& info) {
                           return std::string(info.param->name);
                         });

// ---- The executable --------------------------------------------------------

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
T at(const std::string& image, size_t offset) {
  T value;
  if (offset + sizeof value > image.size()) {
    throw std::runtime_error("read past the end of the executable");
  }
  std::memcpy(&value, image.data() + offset, sizeof value);
  return value;
}

struct Build {
  const char* name;
  const char* path;
  Elf64_Half machine;
  unsigned char elf_class;  // ELFCLASS64, or ELFCLASS32 for the 32-bit doors
};

void PrintTo(const Build& b, std::ostream* os) { *os << b.name; }

// ELF's types of one class, 64-bit or 32-bit.
struct Elf64 {
  using Ehdr = Elf64_Ehdr;
  using Phdr = Elf64_Phdr;
  using Shdr = Elf64_Shdr;
  using Sym = Elf64_Sym;
  using Word = Elf64_Word;
};
struct Elf32 {
  using Ehdr = Elf32_Ehdr;
  using Phdr = Elf32_Phdr;
  using Shdr = Elf32_Shdr;
  using Sym = Elf32_Sym;
  using Word = Elf32_Word;
};

template <typename Elf>
void expect_small_static_image(const std::string& image, const Build& build) {
  ASSERT_GE(image.size(), sizeof(typename Elf::Ehdr));
  EXPECT_LE(image.size(), 2048U);

  const auto eh = at<typename Elf::Ehdr>(image, 0);
  ASSERT_EQ(std::memcmp(eh.e_ident, ELFMAG, SELFMAG), 0);
  EXPECT_EQ(eh.e_ident[EI_CLASS], build.elf_class);
  EXPECT_EQ(eh.e_machine, build.machine);
  EXPECT_EQ(eh.e_type, ET_EXEC);

  bool has_stack_header = false;
  int loads = 0;
  for (int i = 0; i < eh.e_phnum; ++i) {
    const auto ph = at<typename Elf::Phdr>(
        image, eh.e_phoff + (size_t{eh.e_phentsize} * i));
    SCOPED_TRACE("program header " + std::to_string(i));
    EXPECT_NE(ph.p_type, PT_INTERP);
    EXPECT_NE(ph.p_type, PT_DYNAMIC);
    EXPECT_FALSE((ph.p_flags & PF_W) && (ph.p_flags & PF_X));
    if (ph.p_type == PT_LOAD) {
      ++loads;
      // One segment, read-only and executable: nothing of the probe's
      // memory is writable but its stack.
      EXPECT_EQ(ph.p_flags, static_cast<typename Elf::Word>(PF_R | PF_X))
          << "a loaded segment that is not read-only and executable";
    }
    if (ph.p_type == PT_GNU_STACK) {
      has_stack_header = true;
      EXPECT_EQ(ph.p_flags & PF_X, 0U) << "executable stack";
    }
  }
  EXPECT_TRUE(has_stack_header)
      << "no GNU_STACK: the stack would be executable";
  EXPECT_EQ(loads, 1) << "loaded segments";

  for (int i = 0; i < eh.e_shnum; ++i) {
    const auto sh = at<typename Elf::Shdr>(
        image, eh.e_shoff + (size_t{eh.e_shentsize} * i));
    SCOPED_TRACE("section header " + std::to_string(i));
    EXPECT_NE(sh.sh_type, SHT_REL);
    EXPECT_NE(sh.sh_type, SHT_RELA);
    EXPECT_NE(sh.sh_type, SHT_DYNAMIC);
    EXPECT_NE(sh.sh_type, SHT_DYNSYM);
    if (sh.sh_type == SHT_SYMTAB) {
      for (size_t off = sh.sh_offset + sh.sh_entsize;
           off < sh.sh_offset + sh.sh_size; off += sh.sh_entsize) {
        EXPECT_NE(at<typename Elf::Sym>(image, off).st_shndx, SHN_UNDEF)
            << "undefined symbol";
      }
    }
  }
}

class Executable : public testing::TestWithParam<Build> {};

TEST_P(Executable, IsOneSmallStaticImageWithNothingToLoad) {
  const std::string image = slurp(GetParam().path);
  if (GetParam().elf_class == ELFCLASS32) {
    expect_small_static_image<Elf32>(image, GetParam());
  } else {
    expect_small_static_image<Elf64>(image, GetParam());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, Executable,
    testing::Values(Build{"X86_64", kProbe.c_str(), EM_X86_64, ELFCLASS64},
                    Build{"Aarch64", kProbeAarch64.c_str(), EM_AARCH64,
                          ELFCLASS64},
                    Build{"I386", kProbeI386.c_str(), EM_386, ELFCLASS32},
                    Build{"X32", kProbeX32.c_str(), EM_X86_64, ELFCLASS32},
                    Build{"Arm", kProbeArm.c_str(), EM_ARM, ELFCLASS32}),
    [](const testing::TestParamInfo<Build>& info) {
      return std::string(info.param.name);
    });

// ---- The filters shipped for bubblewrap -----------------------------------
//
// make install ships ready BPF filters for x86-64 and aarch64, each of
// which covers every door into its kernel: x86-64's also i386's and x32's
// calls, aarch64's 32-bit ARM's. The x86-64 ones run under bwrap in the
// README's recipe; this machine's kernel cannot run the aarch64 ones, so
// both sets are also run here, on a small evaluator of the classic BPF
// that seccomp filters are made of, against each door's call numbers.

struct Arch {
  const char* name;     // the door
  const char* filters;  // the set of filters that covers it
  uint32_t audit_arch;
  uint32_t foreign;  // an architecture that set never lets through
  uint32_t bpf, keyctl, ptrace, getpid, write, execve, exit_group;
};

constexpr uint32_t kX32Bit = 0x40000000;
const Arch kArches[] = {
    {"x86_64", "x86_64", AUDIT_ARCH_X86_64, AUDIT_ARCH_AARCH64, 321, 250, 101,
     39, 1, 59, 231},
    {"i386", "x86_64", AUDIT_ARCH_I386, AUDIT_ARCH_AARCH64, 357, 288, 26, 20, 4,
     11, 252},
    {"x32", "x86_64", AUDIT_ARCH_X86_64, AUDIT_ARCH_AARCH64, kX32Bit | 321,
     kX32Bit | 250, kX32Bit | 521, kX32Bit | 39, kX32Bit | 1, kX32Bit | 520,
     kX32Bit | 231},
    {"aarch64", "aarch64", AUDIT_ARCH_AARCH64, AUDIT_ARCH_X86_64, 280, 219, 117,
     172, 64, 221, 94},
    {"arm", "aarch64", AUDIT_ARCH_ARM, AUDIT_ARCH_X86_64, 386, 311, 26, 20, 4,
     11, 248},
};

void PrintTo(const Arch& a, std::ostream* os) { *os << a.name; }

// The action a filter returns for a call, or nothing where it does
// something this evaluator does not know.
std::optional<uint32_t> evaluate(const std::vector<sock_filter>& prog,
                                 uint32_t arch, uint32_t nr) {
  seccomp_data data{};
  data.nr = static_cast<int>(nr);
  data.arch = arch;
  uint32_t acc = 0;
  for (size_t pc = 0; pc < prog.size(); ++pc) {
    const sock_filter& in = prog[pc];
    switch (in.code) {
      case BPF_LD | BPF_W | BPF_ABS:
        if (in.k + sizeof acc > sizeof data) return std::nullopt;
        std::memcpy(&acc, reinterpret_cast<const char*>(&data) + in.k,
                    sizeof acc);
        break;
      case BPF_ALU | BPF_AND | BPF_K:
        acc &= in.k;
        break;
      case BPF_JMP | BPF_JA:
        pc += in.k;
        break;
      case BPF_JMP | BPF_JEQ | BPF_K:
        pc += acc == in.k ? in.jt : in.jf;
        break;
      case BPF_JMP | BPF_JGT | BPF_K:
        pc += acc > in.k ? in.jt : in.jf;
        break;
      case BPF_JMP | BPF_JGE | BPF_K:
        pc += acc >= in.k ? in.jt : in.jf;
        break;
      case BPF_JMP | BPF_JSET | BPF_K:
        pc += (acc & in.k) != 0 ? in.jt : in.jf;
        break;
      case BPF_RET | BPF_K:
        return in.k;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;  // ran off the end
}

class ShippedFilter : public testing::TestWithParam<Arch> {};

TEST_P(ShippedFilter, AnswersTheProbesAsNamed) {
  const Arch& a = GetParam();
  std::map<std::string, std::vector<sock_filter>> progs;
  for (const char* name : {"eperm", "kill-ptrace", "kill-all"}) {
    const std::string path = std::string(CONFPROBE_SOURCE_DIR) +
                             "/seccomp/bwrap-" + name + "." + a.filters +
                             ".bpf";
    const std::string bytes = slurp(path.c_str());
    EXPECT_FALSE(bytes.empty()) << path;
    std::vector<sock_filter>& prog = progs[name];
    prog.resize(bytes.size() / sizeof(sock_filter));
    std::memcpy(prog.data(), bytes.data(), prog.size() * sizeof(sock_filter));
  }
  const uint32_t eperm = SECCOMP_RET_ERRNO | EPERM;
  const uint32_t allow = SECCOMP_RET_ALLOW;
  const uint32_t kill = SECCOMP_RET_KILL_PROCESS;
  struct Want {
    const char* filter;
    uint32_t nr;
    uint32_t action;
  };
  const Want wants[] = {
      {"eperm", a.bpf, eperm},          {"eperm", a.keyctl, eperm},
      {"eperm", a.ptrace, eperm},       {"eperm", a.getpid, allow},
      {"eperm", a.write, allow},        {"eperm", a.execve, allow},
      {"eperm", a.exit_group, allow},   {"kill-ptrace", a.bpf, eperm},
      {"kill-ptrace", a.keyctl, eperm}, {"kill-ptrace", a.ptrace, kill},
      {"kill-ptrace", a.getpid, allow}, {"kill-ptrace", a.write, allow},
      {"kill-all", a.execve, allow},    {"kill-all", a.bpf, kill},
      {"kill-all", a.write, kill},      {"kill-all", a.exit_group, kill},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(std::string(w.filter) + " at call " + std::to_string(w.nr));
    EXPECT_EQ(evaluate(progs.at(w.filter), a.audit_arch, w.nr), w.action);
  }
  // A call from an architecture that the set does not cover is never let
  // through.
  for (const auto& [name, prog] : progs) {
    const auto action = evaluate(prog, a.foreign, a.getpid);
    ASSERT_TRUE(action.has_value()) << name;
    EXPECT_NE(action.value_or(allow) & SECCOMP_RET_ACTION_FULL, allow) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Architectures, ShippedFilter,
                         testing::ValuesIn(kArches),
                         [](const testing::TestParamInfo<Arch>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
