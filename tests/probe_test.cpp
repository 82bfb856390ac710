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
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
constexpr char kStrace[] = STRACE_PATH;
// The aarch64 probe runs under qemu's user-mode emulation.
const std::string kProbeAarch64 =
    from_env("CONFPROBE_BINARY_AARCH64", CONFPROBE_AARCH64_PATH);
constexpr char kQemu[] = QEMU_AARCH64_PATH;
constexpr auto kDeadline = std::chrono::seconds(20);

// ---- What the tests expect -------------------------------------------------

std::string bpf(int e) {
  return "bpf_errno=" + std::to_string(e) + " (want 1=EPERM)\n";
}
std::string keyctl(int e) {
  return "keyctl_errno=" + std::to_string(e) + " (want 1=EPERM)\n";
}
std::string ptrace(int e) {
  return "ptrace_errno=" + std::to_string(e) + " (want 1=EPERM)\n";
}
// The pid is only known once the child runs; "{pid}" stands for it.
std::string getpid_line(const std::string& result, int e) {
  return "getpid=" + result + " errno=" + std::to_string(e) +
         " (want pid>0 errno=0)\n";
}
const std::string kWanted =
    bpf(1) + keyctl(1) + ptrace(1) + getpid_line("{pid}", 0);

struct Ending {
  bool signaled;
  int value;
};
Ending exited(int code) { return {false, code}; }
Ending killed_by(int sig) { return {true, sig}; }

std::string describe(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}
std::string describe(Ending e) {
  return e.signaled ? strsignal(e.value) : "exit " + std::to_string(e.value);
}
bool matches(int status, Ending e) {
  if (e.signaled) return WIFSIGNALED(status) && WTERMSIG(status) == e.value;
  return WIFEXITED(status) && WEXITSTATUS(status) == e.value;
}

// ---- Filters ---------------------------------------------------------------

struct Rule {
  const char* syscall;
  uint32_t action;
};

struct Filter {
  uint32_t default_action;
  std::vector<Rule> rules;
  std::vector<sock_filter> program;  // used as it stands, when given
};

Filter refuse(std::vector<Rule> rules) {
  return {SCMP_ACT_ALLOW, std::move(rules), {}};
}

// The filter as a BPF program, compiled in the parent so that the child has
// nothing left to do but hand it to the kernel.
std::vector<sock_filter> compile(const Filter& f) {
  if (!f.program.empty()) return f.program;
  scmp_filter_ctx ctx = seccomp_init(f.default_action);
  if (ctx == nullptr) throw std::runtime_error("seccomp_init failed");
  for (const Rule& r : f.rules) {
    int nr = seccomp_syscall_resolve_name(r.syscall);
    if (nr == __NR_SCMP_ERROR || seccomp_rule_add(ctx, r.action, nr, 0) != 0) {
      seccomp_release(ctx);
      throw std::runtime_error(std::string("bad rule for ") + r.syscall);
    }
  }
  int fd = memfd_create("filter", MFD_CLOEXEC);
  int rc = seccomp_export_bpf(ctx, fd);
  seccomp_release(ctx);
  struct stat st {};
  if (rc != 0 || fstat(fd, &st) != 0) throw std::runtime_error("export");
  std::vector<sock_filter> prog(st.st_size / sizeof(sock_filter));
  if (pread(fd, prog.data(), st.st_size, 0) != st.st_size) {
    throw std::runtime_error("reading back the filter");
  }
  close(fd);
  return prog;
}

// ---- The harness -----------------------------------------------------------

enum class Stdout {
  Pipe,             // an ordinary pipe, read as it fills
  ReaderGone,       // a pipe whose read end is closed before the start
  FullNonBlocking,  // non-blocking, full at the start, drained later
  DevFull,          // every write fails with ENOSPC
  Closed,           // descriptor 1 not open: every write fails with EBADF
};

// Who answers the probe's writes: the kernel, or a supervisor that takes
// them over through the filter (seccomp's user notification), as a
// confinement may, and says more went out than the probe asked to write.
enum class Writes { Kernel, Overreported };

struct Launch {
  std::optional<Filter> filter;
  Stdout out = Stdout::Pipe;
  Sigpipe sigpipe = Sigpipe::Default;
  std::vector<std::string> argv{kProbe};  // empty: argc 0
  bool empty_env = false;
  std::string program = kProbe;
  PidNamespace pid_ns = PidNamespace::Shared;
  Writes writes = Writes::Kernel;
};

struct Result {
  pid_t pid = -1;
  std::string out;
  std::string err;
  int status = 0;
  double cpu_seconds = 0;
  bool killed = false;
  std::string bystander;  // what the bystander in the pid namespace was sent
};

// How long the parent leaves a full stdout alone before draining it.
constexpr auto kDrainDelay = std::chrono::milliseconds(300);

void read_some(int& fd, std::string& into) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    close(fd);
    fd = -1;
  }
}

// ---- A supervisor of the probe's writes -----------------------------------

// In the child: a filter that hands every write to a supervisor, whose
// descriptor goes to the parent over SOCK. Async-signal-safe.
bool hand_writes_over(int sock) {
  sock_filter prog[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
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

// Answers one write handed over: puts what the probe asked to write (a
// page at most) in OUT as if it had gone out, and tells the probe a page
// more went out than it asked. After a few such answers, it refuses
// writes with EIO, so that a probe that writes on and on comes to an end.
void answer_write(int supervisor, std::string& out, int& answered) {
  constexpr uint64_t kPage = 4096;
  seccomp_notif req{};
  if (ioctl(supervisor, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) return;
  seccomp_notif_resp resp{};
  resp.id = req.id;
  const uint64_t asked = req.data.args[2];
  if (++answered > 8) {
    resp.error = -EIO;
  } else {
    std::string bytes(std::min(asked, kPage), '\0');
    const std::string mem = "/proc/" + std::to_string(req.pid) + "/mem";
    const int fd = open(mem.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1
                             : pread(fd, bytes.data(), bytes.size(),
                                     static_cast<off_t>(req.data.args[1]));
    if (fd >= 0) close(fd);
    out.append(bytes, 0, n > 0 ? static_cast<size_t>(n) : 0);
    resp.val = static_cast<int64_t>(asked + kPage);
  }
  ioctl(supervisor, SECCOMP_IOCTL_NOTIF_SEND, &resp);
}

// ---- Running the probe -----------------------------------------------------

// Forks; the child sets up stdout, the SIGPIPE state and the filter, then
// execs. The parent collects stdout, stderr and the wait status. Only
// async-signal-safe calls happen in the child.
Result run(const Launch& s) {
  std::vector<sock_filter> prog;
  if (s.filter) prog = compile(*s.filter);
  sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};

  std::vector<char*> argv;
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

  int handover[2] = {-1, -1};
  if (s.writes == Writes::Overreported &&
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
    if (s.filter && !install_filter(fprog)) _exit(126);
    if (handover[1] >= 0 && !hand_writes_over(handover[1])) _exit(125);
    execve(s.program.c_str(), argv.data(), envp);
    _exit(127);
  }

  if (out[1] >= 0) close(out[1]);
  close(err[1]);
  if (report[1] >= 0) close(report[1]);
  Result r;
  r.pid = pid;
  int supervisor = -1;
  int answered = 0;
  if (handover[0] >= 0) {
    close(handover[1]);
    supervisor = supervisor_fd(handover[0]);
    close(handover[0]);
  }
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + kDeadline;
  const auto drain_from =
      s.out == Stdout::FullNonBlocking ? start + kDrainDelay : start;
  int fds[2] = {out[0], err[0]};
  std::string* into[2] = {&r.out, &r.err};
  while (fds[0] >= 0 || fds[1] >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      kill(pid, SIGKILL);
      r.killed = true;
      break;
    }
    const bool draining = now >= drain_from;
    pollfd p[3] = {{draining ? fds[0] : -1, POLLIN, 0},
                   {fds[1], POLLIN, 0},
                   {supervisor, POLLIN, 0}};
    const auto wake = draining ? deadline : drain_from;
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
      answer_write(supervisor, r.out, answered);
    } else if (p[2].revents != 0) {
      close(supervisor);  // the probe has ended
      supervisor = -1;
    }
  }
  if (supervisor >= 0) close(supervisor);
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }

  // A probe whose ptrace succeeded is our tracee and stops instead of dying
  // on most signals, so only SIGKILL is sure to end it.
  rusage usage{};
  for (;;) {
    const pid_t w = wait4(pid, &r.status, WNOHANG, &usage);
    if (w == pid && !WIFSTOPPED(r.status)) break;
    // A stopped tracee waits for its tracer and would never go on alone.
    if (w == pid || std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      r.killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto seconds = [](timeval t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  r.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);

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

struct Case {
  const char* name;
  Launch setup;
  std::string expected;  // whole stdout; "{pid}" is the child's pid
  Ending ending;
  double max_cpu_seconds = 1.0;
};

const uint32_t kEperm = SCMP_ACT_ERRNO(EPERM);
const uint32_t kKill = SCMP_ACT_KILL_PROCESS;

const Filter kWantedFilter =
    refuse({{"bpf", kEperm}, {"keyctl", kEperm}, {"ptrace", kEperm}});

// A broken pipe must end the run at the first write: keyctl kills with
// SIGSYS, so a probe that carried on would die of the wrong signal.
Launch broken_pipe(Sigpipe state) {
  Launch s;
  s.filter = refuse({{"keyctl", kKill}, {"ptrace", kEperm}});
  s.out = Stdout::ReaderGone;
  s.sigpipe = state;
  return s;
}

std::vector<Case> cases() {
  std::vector<Case> c;
  {
    Launch s;
    s.filter = kWantedFilter;
    c.push_back({"WantedConfinement", s, kWanted, exited(0)});
  }
  {
    Launch s;
    s.filter = refuse({{"bpf", SCMP_ACT_ERRNO(ENOSYS)},
                       {"keyctl", SCMP_ACT_ERRNO(EINVAL)},
                       {"ptrace", SCMP_ACT_ERRNO(ENOSYS)}});
    c.push_back({"OtherCodes", s,
                 bpf(38) + keyctl(22) + ptrace(38) + getpid_line("{pid}", 0),
                 exited(0)});
  }
  {
    // 4095 is the largest error number the kernel returns: still a failure.
    // libseccomp won't write an errno above 4094, but the kernel caps what
    // a filter asks for at 4095, so this filter is written by hand.
    Launch s;
    const auto nr = offsetof(seccomp_data, nr);
    const auto ret_errno = [](uint32_t e) {
      return sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | e);
    };
    s.filter =
        Filter{0,
               {},
               {
                   BPF_STMT(BPF_LD | BPF_W | BPF_ABS, nr),
                   BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_bpf, 3, 0),
                   BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_keyctl, 3, 0),
                   BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ptrace, 1, 0),
                   BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                   ret_errno(EPERM),
                   ret_errno(SECCOMP_RET_DATA),
               }};
    c.push_back({"LargestErrno", s,
                 bpf(1) + keyctl(4095) + ptrace(1) + getpid_line("{pid}", 0),
                 exited(0)});
  }
  {
    Launch s;
    s.filter = refuse({{"bpf", kEperm},
                       {"keyctl", kEperm},
                       {"ptrace", kEperm},
                       {"getpid", SCMP_ACT_ERRNO(EACCES)}});
    c.push_back({"GetpidRefused", s,
                 bpf(1) + keyctl(1) + ptrace(1) +
                     getpid_line("18446744073709551615", 13),
                 exited(0)});
  }
  {
    // PTRACE_TRACEME succeeds: the harness becomes the tracer, and the run
    // goes on to getpid all the same.
    Launch s;
    s.filter = refuse({{"bpf", kEperm}, {"keyctl", kEperm}});
    c.push_back({"PtraceAllowed", s,
                 bpf(1) + keyctl(1) + ptrace(0) + getpid_line("{pid}", 0),
                 exited(0)});
  }
  {
    Launch s;
    s.filter = refuse({{"bpf", SCMP_ACT_ERRNO(77)}, {"keyctl", kKill}});
    c.push_back({"KilledAtKeyctl", s, bpf(77), killed_by(SIGSYS)});
  }
  {
    Launch s;
    s.filter = refuse({{"bpf", kEperm}, {"keyctl", kEperm}, {"ptrace", kKill}});
    c.push_back({"KilledAtPtrace", s, bpf(1) + keyctl(1), killed_by(SIGSYS)});
  }
  {
    // Kill everything but what exec and the probe's own success path need.
    Launch s;
    s.filter = Filter{kKill,
                      {{"execve", SCMP_ACT_ALLOW},
                       {"write", SCMP_ACT_ALLOW},
                       {"exit_group", SCMP_ACT_ALLOW},
                       {"getpid", SCMP_ACT_ALLOW},
                       {"bpf", kEperm},
                       {"keyctl", kEperm},
                       {"ptrace", kEperm}},
                      {}};
    c.push_back({"StrictestAllowlist", s, kWanted, exited(0)});
  }
  c.push_back({"BrokenPipeSigpipeDefault", broken_pipe(Sigpipe::Default), "",
               killed_by(SIGPIPE)});
  c.push_back({"BrokenPipeSigpipeIgnored", broken_pipe(Sigpipe::Ignored), "",
               killed_by(SIGPIPE)});
  c.push_back({"BrokenPipeSigpipeBlocked", broken_pipe(Sigpipe::Blocked), "",
               killed_by(SIGPIPE)});
  {
    // A refused getpid gives -1, or minus another error number: a pid asked
    // of it names every process the probe may signal, or a process group.
    // So the probe runs in a pid namespace of its own, beside a bystander
    // that is pid 2 and leads process group 2 (ENOENT's number), and must
    // die by SIGPIPE with the bystander sent nothing. As the namespace's
    // first process, whose default-action signals from inside the kernel
    // drops, it cannot die by SIGPIPE and ends with a shell's status for it;
    // there its end kills the bystander, perhaps before it tells what it
    // was sent, so a call that could signal it kills the probe instead.
    struct Refused {
      const char* name;
      int error;
      Sigpipe state;
      PidNamespace ns;
      Ending ending;
    };
    const auto beside = PidNamespace::Beside;
    const auto init = PidNamespace::ProbeIsInit;
    const Ending sigpipe = killed_by(SIGPIPE);
    const Ending status = exited(128 + SIGPIPE);
    static_assert(ENOENT == 2, "the bystander's process group");
    for (const Refused& k : {
             Refused{"BrokenPipeGetpidEpermSigpipeDefault", EPERM,
                     Sigpipe::Default, beside, sigpipe},
             Refused{"BrokenPipeGetpidEpermSigpipeIgnored", EPERM,
                     Sigpipe::Ignored, beside, sigpipe},
             Refused{"BrokenPipeGetpidEpermSigpipeBlocked", EPERM,
                     Sigpipe::Blocked, beside, sigpipe},
             Refused{"BrokenPipeGetpidEnoentSigpipeDefault", ENOENT,
                     Sigpipe::Default, beside, sigpipe},
             Refused{"BrokenPipeGetpidEnoentSigpipeIgnored", ENOENT,
                     Sigpipe::Ignored, beside, sigpipe},
             Refused{"BrokenPipeGetpidEnoentSigpipeBlocked", ENOENT,
                     Sigpipe::Blocked, beside, sigpipe},
             Refused{"BrokenPipeAsPid1SigpipeDefault", EPERM, Sigpipe::Default,
                     init, status},
             Refused{"BrokenPipeAsPid1SigpipeIgnored", EPERM, Sigpipe::Ignored,
                     init, status},
             Refused{"BrokenPipeAsPid1SigpipeBlocked", EPERM, Sigpipe::Blocked,
                     init, status},
         }) {
      Launch s = broken_pipe(k.state);
      s.filter->rules.push_back({"getpid", SCMP_ACT_ERRNO(k.error)});
      if (k.ns == init) {
        // The bystander may die before it tells, so no signal may be sent.
        for (const char* call : {"kill", "tkill", "tgkill"}) {
          s.filter->rules.push_back({call, kKill});
        }
      }
      s.pid_ns = k.ns;
      c.push_back({k.name, s, "", k.ending});
    }
  }
  {
    // With SIGPIPE ignored and its default action out of reach, the signal
    // cannot end the process; it still stops at once, with a shell's
    // status for a SIGPIPE death.
    Launch s = broken_pipe(Sigpipe::Ignored);
    s.filter->rules.push_back({"rt_sigaction", kEperm});
    c.push_back({"BrokenPipeSignalCannotKill", s, "", exited(128 + SIGPIPE)});
  }
  {
    // Every write fails; the lines are dropped and the run still ends with
    // status 0, which only comes after the last probe.
    Launch s;
    s.filter = kWantedFilter;
    s.out = Stdout::DevFull;
    c.push_back({"StdoutFull", s, "", exited(0)});
    s.out = Stdout::Closed;
    c.push_back({"StdoutClosed", s, "", exited(0)});
  }
  {
    // A probe that spun on EAGAIN would burn the whole drain delay in CPU.
    Launch s;
    s.filter = kWantedFilter;
    s.out = Stdout::FullNonBlocking;
    c.push_back({"NonBlockingStdoutFullAtStart", s, kWanted, exited(0), 0.1});
  }
  {
    // A confinement may answer a write itself and say more went out than
    // was asked. The line is out, as far as the probe can tell; going on
    // from past its end would send what lies beyond it, the stack and the
    // environment, to standard output.
    Launch s;
    s.filter = kWantedFilter;
    s.writes = Writes::Overreported;
    s.empty_env = true;  // a probe that fails this would print it
    c.push_back({"WriteOverreported", s, kWanted, exited(0)});
  }
  {
    Launch s;
    s.filter = kWantedFilter;
    s.argv = {kProbe, "--help", "-v", "bpf"};
    c.push_back({"ArgumentsIgnored", s, kWanted, exited(0)});
  }
  {
    Launch s;
    s.filter = kWantedFilter;
    s.argv = {};
    s.empty_env = true;
    c.push_back({"NoArgumentsNoEnvironment", s, kWanted, exited(0)});
  }
  return c;
}

// The aarch64 probe under qemu-aarch64-static. A seccomp filter set here
// would judge qemu's own calls, not the probe's, so these cases have none:
// the three probes get the emulator's answer, ENOSYS, and what is tested is
// the rest, the lines and standard output's corners.
std::vector<Case> emulated_cases() {
  Launch s;
  s.program = kQemu;
  s.argv = {kQemu, kProbeAarch64};
  const std::string answers =
      bpf(ENOSYS) + keyctl(ENOSYS) + ptrace(ENOSYS) + getpid_line("{pid}", 0);
  std::vector<Case> c;
  c.push_back({"QemuAnswers", s, answers, exited(0)});
  {
    // A probe that carried on after the broken pipe would exit 0.
    Launch b = s;
    b.out = Stdout::ReaderGone;
    for (const auto& [name, state] :
         {std::pair{"BrokenPipeSigpipeDefault", Sigpipe::Default},
          std::pair{"BrokenPipeSigpipeIgnored", Sigpipe::Ignored},
          std::pair{"BrokenPipeSigpipeBlocked", Sigpipe::Blocked}}) {
      b.sigpipe = state;
      c.push_back({name, b, "", killed_by(SIGPIPE)});
    }
  }
  {
    Launch f = s;
    f.out = Stdout::DevFull;
    c.push_back({"StdoutFull", f, "", exited(0)});
    f.out = Stdout::Closed;
    c.push_back({"StdoutClosed", f, "", exited(0)});
  }
  {
    // The emulator's start-up costs some CPU of its own; spinning for the
    // whole drain delay would cost three times this.
    Launch n = s;
    n.out = Stdout::FullNonBlocking;
    c.push_back({"NonBlockingStdoutFullAtStart", n, answers, exited(0), 0.1});
  }
  return c;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Probe : public testing::TestWithParam<Case> {};

TEST_P(Probe, Output) {
  const Case& c = GetParam();
  const Result r = run(c.setup);
  ASSERT_FALSE(r.killed) << "the harness had to kill it: hung or stopped";
  EXPECT_EQ(r.out, with_pid(c.expected, r.pid));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.bystander, "") << "the probe signalled another process";
  EXPECT_TRUE(matches(r.status, c.ending))
      << "ended by " << describe(r.status) << ", want " << describe(c.ending);
  EXPECT_LT(r.cpu_seconds, c.max_cpu_seconds);
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Confinements, Probe, testing::ValuesIn(cases()),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Aarch64UnderQemu, Probe,
                         testing::ValuesIn(emulated_cases()), case_name);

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
  const std::regex call(R"(^(\d+) (\w+)\(([^)]*)\)(?: = .*)?$)");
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

TEST(Syscalls, SuccessPathMakesOnlyTheProbesWritesAndExit) {
  const Result r = run(under_strace());
  ASSERT_FALSE(r.killed);
  ASSERT_TRUE(matches(r.status, exited(0))) << describe(r.status) << r.err;
  std::string probe_pid;
  const std::vector<std::string> want{"execve", "bpf",       "write", "keyctl",
                                      "write",  "ptrace",    "write", "getpid",
                                      "write",  "exit_group"};
  EXPECT_EQ(strace_calls(r.err, probe_pid), want) << r.err;
  // Being traced already, the process cannot ask to be traced: EPERM.
  EXPECT_EQ(r.out, bpf(22) + keyctl(22) + ptrace(1) + getpid_line(probe_pid, 0))
      << "the kernel's answers as root with no filter";
}

TEST(Syscalls, Aarch64SuccessPathAsQemuSeesIt) {
  const Result r = run(under_qemu_strace());
  ASSERT_FALSE(r.killed);
  ASSERT_TRUE(matches(r.status, exited(0))) << describe(r.status) << r.err;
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
  EXPECT_TRUE(matches(r.status, killed_by(SIGPIPE))) << describe(r.status);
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
};

void PrintTo(const Build& b, std::ostream* os) { *os << b.name; }

class Executable : public testing::TestWithParam<Build> {};

TEST_P(Executable, IsOneSmallStaticImageWithNothingToLoad) {
  const std::string image = slurp(GetParam().path);
  ASSERT_GE(image.size(), sizeof(Elf64_Ehdr));
  EXPECT_LE(image.size(), 2048U);

  const auto eh = at<Elf64_Ehdr>(image, 0);
  ASSERT_EQ(std::memcmp(eh.e_ident, ELFMAG, SELFMAG), 0);
  EXPECT_EQ(eh.e_ident[EI_CLASS], ELFCLASS64);
  EXPECT_EQ(eh.e_machine, GetParam().machine);
  EXPECT_EQ(eh.e_type, ET_EXEC);

  bool has_stack_header = false;
  for (int i = 0; i < eh.e_phnum; ++i) {
    const auto ph =
        at<Elf64_Phdr>(image, eh.e_phoff + size_t{eh.e_phentsize} * i);
    SCOPED_TRACE("program header " + std::to_string(i));
    EXPECT_NE(ph.p_type, PT_INTERP);
    EXPECT_NE(ph.p_type, PT_DYNAMIC);
    EXPECT_FALSE((ph.p_flags & PF_W) && (ph.p_flags & PF_X));
    if (ph.p_type == PT_GNU_STACK) {
      has_stack_header = true;
      EXPECT_EQ(ph.p_flags & PF_X, 0U) << "executable stack";
    }
  }
  EXPECT_TRUE(has_stack_header)
      << "no GNU_STACK: the stack would be executable";

  for (int i = 0; i < eh.e_shnum; ++i) {
    const auto sh =
        at<Elf64_Shdr>(image, eh.e_shoff + size_t{eh.e_shentsize} * i);
    SCOPED_TRACE("section header " + std::to_string(i));
    EXPECT_NE(sh.sh_type, SHT_REL);
    EXPECT_NE(sh.sh_type, SHT_RELA);
    EXPECT_NE(sh.sh_type, SHT_DYNAMIC);
    EXPECT_NE(sh.sh_type, SHT_DYNSYM);
    if (sh.sh_type == SHT_SYMTAB) {
      for (size_t off = sh.sh_offset + sh.sh_entsize;
           off < sh.sh_offset + sh.sh_size; off += sh.sh_entsize) {
        EXPECT_NE(at<Elf64_Sym>(image, off).st_shndx, SHN_UNDEF)
            << "undefined symbol";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, Executable,
    testing::Values(Build{"X86_64", kProbe.c_str(), EM_X86_64},
                    Build{"Aarch64", kProbeAarch64.c_str(), EM_AARCH64}),
    [](const testing::TestParamInfo<Build>& info) {
      return std::string(info.param.name);
    });

// ---- The filters shipped for bubblewrap -----------------------------------
//
// make install ships ready BPF filters for x86-64 and aarch64. The x86-64
// ones run under bwrap in the README's recipe; this machine's kernel cannot
// run the aarch64 ones, so both sets are also run here, on a small
// evaluator of the classic BPF that seccomp filters are made of, against
// each architecture's call numbers.

struct Arch {
  const char* name;
  uint32_t audit_arch;
  uint32_t bpf, keyctl, ptrace, getpid, write, execve, exit_group;
};

const Arch kArches[] = {
    {"x86_64", AUDIT_ARCH_X86_64, 321, 250, 101, 39, 1, 59, 231},
    {"aarch64", AUDIT_ARCH_AARCH64, 280, 219, 117, 172, 64, 221, 94},
};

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
                             "/seccomp/bwrap-" + name + "." + a.name + ".bpf";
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
  // A call from another architecture is never let through.
  for (const auto& [name, prog] : progs) {
    const auto action = evaluate(prog, AUDIT_ARCH_I386, a.getpid);
    ASSERT_TRUE(action.has_value()) << name;
    EXPECT_NE(*action & SECCOMP_RET_ACTION_FULL, allow) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Architectures, ShippedFilter,
                         testing::ValuesIn(kArches),
                         [](const testing::TestParamInfo<Arch>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
