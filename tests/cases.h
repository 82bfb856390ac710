// SPDX-License-Identifier: Apache-2.0
// The probe's behaviour cases as tests/cases lists them (its head says what
// each field means), read by the native harness (probe_test.cpp) and the
// arm64 machine's init (aarch64/init.cpp); aarch64/kernel.sh reads the same
// file for what each case must give there. A case's filter is built here,
// by hand, for the architecture this is compiled for.

#ifndef CONFPROBE_TESTS_CASES_H
#define CONFPROBE_TESTS_CASES_H

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child.h"
#include "probe_lines.h"  // kProbeFormats, kFailedResult

enum class Stdout : std::uint8_t {
  Pipe,                  // an ordinary pipe, read as it fills
  ReaderGone,            // a pipe whose read end is closed before the start
  FullNonBlocking,       // non-blocking, full at the start, drained later
  DevFull,               // every write fails with ENOSPC
  Closed,                // descriptor 1 not open: every write fails with EBADF
  ReaderLeavesAtGetpid,  // a pipe whose reader closes it at the probe's
                         // getpid, after the lines before it are read
};

// Who answers the probe's writes: the kernel, or a supervisor that takes
// them over through the filter (seccomp's user notification), as a
// confinement may, and answers each write itself: a page more than was
// asked (Overreported), half of what was asked (Short), EINTR or EPIPE the
// first time and the kernel every time after (EintrOnce, EpipeOnce).
enum class Writes : std::uint8_t {
  Kernel,
  Overreported,
  Short,
  EintrOnce,
  EpipeOnce
};

// How the probe ended: by exiting, by a signal, or stopped by a signal for
// its tracer (the harness, once the probe's ptrace succeeded).
enum class End : std::uint8_t { Exit, Signal, Stop };

struct Ending {
  End how;
  int value;
};

// A door into the kernel: the ABI a probe is built for, with its seccomp
// architecture and its numbers for the calls a filter in the list may name.
// Where the harness is x86-64, the probes are x86-64's, i386's and x32's;
// where it is aarch64, aarch64's and 32-bit ARM's.
struct Abi {
  const char* name;
  std::uint32_t audit_arch;
  unsigned word_bits;  // of a long, and so of a result as the probe prints it
  long bpf, keyctl, ptrace, getpid, write, poll, execve, exit_group,
      rt_sigaction, rt_sigprocmask, kill, tkill, tgkill;
};

// The bit of a call's number that makes it x32's.
constexpr long kX32 = 0x40000000;

#if defined(__x86_64__)
#ifndef AUDIT_ARCH_I386
#define AUDIT_ARCH_I386 (EM_386 | __AUDIT_ARCH_LE)
#endif
inline const Abi kNativeAbi{"x86_64", AUDIT_ARCH_X86_64,
                            64,       321,
                            250,      101,
                            39,       1,
                            7,        59,
                            231,      13,
                            14,       62,
                            200,      234};
inline const Abi kI386Abi{"i386", AUDIT_ARCH_I386,
                          32,     357,
                          288,    26,
                          20,     4,
                          168,    11,
                          252,    174,
                          175,    37,
                          238,    270};
// x32's calls are x86-64's architecture with bit 30 set on the number;
// those that take structures of pointer size have numbers from 512.
inline const Abi kX32Abi{"x32",      AUDIT_ARCH_X86_64, 32,         kX32 | 321,
                         kX32 | 250, kX32 | 521,        kX32 | 39,  kX32 | 1,
                         kX32 | 7,   kX32 | 520,        kX32 | 231, kX32 | 512,
                         kX32 | 14,  kX32 | 62,         kX32 | 200, kX32 | 234};
#elif defined(__aarch64__)
// aarch64 has no poll: the probe waits in ppoll.
inline const Abi kNativeAbi{"aarch64", AUDIT_ARCH_AARCH64,
                            64,        280,
                            219,       117,
                            172,       64,
                            73,        221,
                            94,        134,
                            135,       129,
                            130,       131};
inline const Abi kArmAbi{"arm", AUDIT_ARCH_ARM,
                         32,    386,
                         311,   26,
                         20,    4,
                         168,   11,
                         248,   174,
                         175,   37,
                         238,   268};
#else
#error "no seccomp architecture for this target"
#endif

struct ProbeCase {
  std::string name;
  std::string where;                // native, qemu or arm64
  const Abi* abi = nullptr;         // the probe's, whose numbers FILTER has
  std::vector<sock_filter> filter;  // none if empty
  Stdout out = Stdout::Pipe;
  Sigpipe sigpipe = Sigpipe::Default;
  PidNamespace pid_ns = PidNamespace::Shared;
  uid_t uid = 0;
  Writes writes = Writes::Kernel;
  bool answers_getpid = false;  // the supervisor answers getpid with:
  int64_t getpid_answer = 0;
  bool empty_env = false;
  bool no_argv = false;           // argc 0
  std::vector<std::string> args;  // after the program's name
  bool from_row = false;          // what it gives is the arm64 row's, not here
  std::string expected;  // the whole of stdout; "{pid}" stands for the pid
  Ending ending{End::Exit, 0};
};

// The probe's Nth line, with VALUES in place of its format's "%s" in
// turn, and its line feed: the one definition of the lines
// (tests/lib/rows.sh), as the build writes it out.
inline std::string probe_line(std::size_t n,
                              std::initializer_list<std::string> values) {
  std::string_view format = kProbeFormats.at(n);
  std::string out;
  const std::string* value = values.begin();
  for (std::size_t at = format.find("%s"); at != std::string_view::npos;
       at = format.find("%s")) {
    if (value == values.end()) throw std::runtime_error("too few values");
    out.append(format.substr(0, at)).append(*value++);
    format.remove_prefix(at + 2);
  }
  if (value != values.end()) throw std::runtime_error("too many values");
  return out.append(format) + "\n";
}

namespace cases_detail {

// The calls a filter in the list may name, with ABI's numbers.
inline long call_number(const std::string& name, const Abi& abi) {
  const std::pair<const char*, long> calls[] = {
      {"bpf", abi.bpf},
      {"keyctl", abi.keyctl},
      {"ptrace", abi.ptrace},
      {"getpid", abi.getpid},
      {"write", abi.write},
      {"poll", abi.poll},
      {"execve", abi.execve},
      {"exit_group", abi.exit_group},
      {"rt_sigaction", abi.rt_sigaction},
      {"kill", abi.kill},
      {"tkill", abi.tkill},
      {"tgkill", abi.tgkill},
  };
  for (const auto& [call, nr] : calls) {
    if (name == call) return nr;
  }
  throw std::runtime_error("no call " + name + " in the table");
}

// TEXT as an unsigned decimal number no larger than MOST.
inline uint64_t decimal(const std::string& text, uint64_t most) {
  uint64_t n = 0;
  bool whole = !text.empty() &&
               text.find_first_not_of("0123456789") == std::string::npos;
  try {
    if (whole) n = std::stoull(text);
  } catch (const std::exception&) {
    whole = false;  // past 64 bits
  }
  if (!whole || n > most) throw std::runtime_error("not a number: " + text);
  return n;
}

inline int number(const std::string& text) {
  return static_cast<int>(decimal(text, INT32_MAX));
}

inline int error_number(const std::string& text) {
  static const std::pair<const char*, int> kErrors[] = {
      {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EACCES", EACCES},
      {"EINVAL", EINVAL}, {"ENOSYS", ENOSYS}, {"EINTR", EINTR},
      {"EAGAIN", EAGAIN},
  };
  for (const auto& [name, value] : kErrors) {
    if (text == name) return value;
  }
  return number(text);
}

inline uint32_t action(const std::string& text) {
  if (text == "allow") return SECCOMP_RET_ALLOW;
  if (text == "kill") return SECCOMP_RET_KILL_PROCESS;
  if (text == "trap") return SECCOMP_RET_TRAP;
  const int e = error_number(text);
  // The kernel caps what a filter asks for at 4095, its largest error.
  if (e > 4095) throw std::runtime_error("error number above 4095: " + text);
  return SECCOMP_RET_ERRNO | static_cast<uint32_t>(e);
}

inline std::vector<std::string> words(const std::string& text,
                                      char separator = ' ') {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; std::getline(in, w, separator);) {
    if (!w.empty()) out.push_back(w);
  }
  return out;
}

inline std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The filter as classic BPF for the probe of ABI: the architecture first,
// as every seccomp filter must check (a call made through another ABI has
// other numbers), then each call named, then the rest. The harness, which
// is the native ABI, installs it and then execs the probe: where the probe
// is of another ABI, the native ABI's calls are the harness's own (its
// supervisor's set-up, its execve), and go through.
inline std::vector<sock_filter> filter(const std::string& text,
                                       const Abi& abi) {
  if (text == "none") return {};
  const uint32_t allow = SECCOMP_RET_ALLOW;
  const uint32_t kill = SECCOMP_RET_KILL_PROCESS;
  std::vector<sock_filter> prog{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch))};
  if (abi.audit_arch != kNativeAbi.audit_arch) {
    prog.insert(
        prog.end(),
        {BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, abi.audit_arch, 3, 0),
         BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kNativeAbi.audit_arch, 0, 1),
         BPF_STMT(BPF_RET | BPF_K, allow), BPF_STMT(BPF_RET | BPF_K, kill)});
  } else {
    prog.insert(prog.end(),
                {BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, abi.audit_arch, 1, 0),
                 BPF_STMT(BPF_RET | BPF_K, kill)});
  }
  prog.push_back(
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  if (&abi != &kNativeAbi && abi.audit_arch == kNativeAbi.audit_arch) {
    // x32 beside x86-64: one architecture, told apart by x32's bit.
    prog.insert(prog.end(), {BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K,
                                      static_cast<uint32_t>(kX32), 1, 0),
                             BPF_STMT(BPF_RET | BPF_K, allow)});
  }
  uint32_t otherwise = SECCOMP_RET_ALLOW;
  for (const std::string& rule : words(text)) {
    const size_t eq = rule.find('=');
    if (eq == std::string::npos) throw std::runtime_error("no =: " + rule);
    const uint32_t act = action(rule.substr(eq + 1));
    if (rule.compare(0, eq, "*") == 0) {
      otherwise = act;
      continue;
    }
    const auto nr = static_cast<uint32_t>(call_number(rule.substr(0, eq), abi));
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, act));
  }
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, otherwise));
  return prog;
}

// The value of TABLE that NAME names, into INTO; false if none.
template <typename T, size_t N>
bool pick(const std::pair<const char*, T> (&table)[N], const std::string& name,
          T& into) {
  for (const auto& [text, value] : table) {
    if (name == text) {
      into = value;
      return true;
    }
  }
  return false;
}

inline void set(ProbeCase& c, const std::string& setting) {
  static const std::pair<const char*, Stdout> kModes[] = {
      {"pipe", Stdout::Pipe},
      {"reader-gone", Stdout::ReaderGone},
      {"full-nonblocking", Stdout::FullNonBlocking},
      {"dev-full", Stdout::DevFull},
      {"closed", Stdout::Closed},
      {"reader-leaves-at-getpid", Stdout::ReaderLeavesAtGetpid},
  };
  static const std::pair<const char*, Writes> kWrites[] = {
      {"overreported", Writes::Overreported},
      {"short", Writes::Short},
      {"eintr-once", Writes::EintrOnce},
      {"epipe-once", Writes::EpipeOnce},
  };
  static const std::pair<const char*, Sigpipe> kStates[] = {
      {"default", Sigpipe::Default},
      {"ignored", Sigpipe::Ignored},
      {"blocked", Sigpipe::Blocked},
  };
  static const std::pair<const char*, PidNamespace> kWhere[] = {
      {"shared", PidNamespace::Shared},
      {"beside", PidNamespace::Beside},
      {"init", PidNamespace::ProbeIsInit},
  };
  const size_t eq = setting.find('=');
  const std::string key = setting.substr(0, eq);
  const std::string value =
      eq == std::string::npos ? "" : setting.substr(eq + 1);
  if ((key == "stdout" && pick(kModes, value, c.out)) ||
      (key == "sigpipe" && pick(kStates, value, c.sigpipe)) ||
      (key == "pid-namespace" && pick(kWhere, value, c.pid_ns)) ||
      (key == "writes" && pick(kWrites, value, c.writes))) {
    return;
  }
  if (key == "uid") {
    c.uid = static_cast<uid_t>(number(value));
  } else if (key == "getpid-returns") {
    if (value.empty() || value[0] != '-') {
      throw std::runtime_error("not negative: " + setting);
    }
    c.answers_getpid = true;
    c.getpid_answer = -static_cast<int64_t>(number(value.substr(1)));
  } else if (key == "env" && value == "empty") {
    c.empty_env = true;
  } else if (key == "argv") {
    c.no_argv = value == "none";
    if (!c.no_argv) c.args = words(value, ',');
  } else {
    throw std::runtime_error("no setting " + setting);
  }
}

// The probe's lines for the four values; they stop at the first "—".
inline std::string lines(const std::vector<std::string>& values,
                         const Abi& abi) {
  if (values.size() != 4) throw std::runtime_error("not four values");
  std::string out;
  for (std::size_t i = 0; i < 3; ++i) {
    if (values[i] == "—") return out;
    out += probe_line(i, {std::to_string(number(values[i]))});
  }
  const std::string& getpid = values[3];
  if (getpid == "—") return out;
  std::string result = "{pid}";
  int error = 0;
  if (getpid[0] == '-') {
    result = std::to_string(kFailedResult);
    error = number(getpid.substr(1));
  } else if (getpid[0] == '~') {
    // -N as ABI's unsigned word: a result of -4096 is no error, and the
    // probe prints it as the word the kernel gave.
    const uint64_t n = decimal(getpid.substr(1), UINT32_MAX);
    const uint64_t word = abi.word_bits == 64 ? 0 : uint64_t{1} << 32;
    result = std::to_string(word - n);
  } else if (getpid != "pid") {
    // Any unsigned 64-bit word, as the probe prints a result.
    result = std::to_string(decimal(getpid, UINT64_MAX));
  }
  return out + probe_line(3, {result, std::to_string(error)});
}

inline Ending ending(const std::string& text) {
  const std::vector<std::string> w = words(text);
  static const std::pair<const char*, End> kEnds[] = {
      {"exit", End::Exit}, {"signal", End::Signal}, {"stopped", End::Stop}};
  Ending e{End::Exit, 0};
  if (w.size() == 2 && pick(kEnds, w[0], e.how)) {
    e.value = number(w[1]);
    return e;
  }
  throw std::runtime_error("not an ending: " + text);
}

}  // namespace cases_detail

// The cases of PATH that run WHERE (native, qemu or arm64), for the probe
// of ABI, whose numbers their filters take; "doors" cases run where
// "native" or "arm64" does, for the 32-bit doors' probes alone. A line it
// cannot read throws, naming the line.
inline std::vector<ProbeCase> read_cases(const std::string& path,
                                         const std::string& where,
                                         const Abi& abi = kNativeAbi) {
  namespace d = cases_detail;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<ProbeCase> cases;
  int at = 0;
  for (std::string line; std::getline(in, line);) {
    ++at;
    if (line.empty() || line[0] == '#') continue;
    try {
      std::vector<std::string> field;
      std::istringstream parts(line);
      for (std::string f; std::getline(parts, f, '|');) {
        field.push_back(d::trimmed(f));
      }
      if (field.size() != 6) throw std::runtime_error("not six fields");
      // A place misspelt would leave the case run nowhere, unnoticed.
      bool here = false;
      const std::vector<std::string> places = d::words(field[1]);
      if (places.empty()) throw std::runtime_error("no WHERE");
      for (const std::string& w : places) {
        if (w != "native" && w != "qemu" && w != "arm64" && w != "doors") {
          throw std::runtime_error("no place \"" + w +
                                   "\" (native, qemu, arm64, doors)");
        }
        here |= w == where ||
                (w == "doors" && (where == "native" || where == "arm64") &&
                 &abi != &kNativeAbi);
      }
      if (!here) continue;
      ProbeCase c;
      c.name = field[0];
      c.where = where;
      c.abi = &abi;
      c.filter = d::filter(field[2], abi);
      if (field[3] != "-") {
        for (const std::string& w : d::words(field[3])) d::set(c, w);
      }
      c.from_row = field[4] == "row";
      if (!c.from_row) {
        c.expected = d::lines(d::words(field[4]), abi);
        c.ending = d::ending(field[5]);
      }
      cases.push_back(c);
    } catch (const std::exception& e) {
      throw std::runtime_error(path + ":" + std::to_string(at) + ": " +
                               e.what());
    }
  }
  return cases;
}

#endif
