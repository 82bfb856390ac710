// SPDX-License-Identifier: Apache-2.0
// confprobe: shows how a confinement (a seccomp filter, a container runtime, a
// sandbox) treats the process inside it. It calls bpf, keyctl and ptrace, which
// the confinement should refuse with EPERM, and getpid, which should succeed,
// each by number with every argument zero, writes one line per call on
// standard output and exits 0. Judging the lines is left to whoever reads them.
//
// There is no C runtime. A libc's start-up makes a dozen system calls before
// main (arch_prctl, set_tid_address, brk, mprotect, getrandom, ...), and a
// strict filter may refuse or kill any of them before the first line is out.
// So this file brings its own _start, and the success path makes exactly
// bpf, write, keyctl, write, ptrace, write, getpid, write, exit_group.
//
// It builds for x86-64 and aarch64 Linux, and for the 32-bit doors into
// their kernels: i386 and x32 on x86-64, 32-bit ARM on aarch64. Each has
// its own call numbers and its own way into the kernel, and a seccomp
// filter sees each as an architecture of its own; the probes and their
// lines are the same on all five.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "probe_lines.h"  // kProbeFormats

namespace {

// ---- The kernel interface --------------------------------------------------
//
// One block per architecture: its call numbers, its way into the kernel and
// its _start. Everything after this block is shared. Every call passes all
// six argument words, so a probe's unused arguments are zero in the
// registers too, not whatever the previous call left there. The kernel may
// read or write the memory the arguments point to, hence the "memory"
// clobber.

#if defined(__x86_64__) && !defined(__ILP32__)

// x86-64: the call number goes in rax and the six argument words in rdi,
// rsi, rdx, r10, r8 and r9. The syscall instruction clobbers rcx (return
// address) and r11 (saved flags) and leaves the result in rax.

constexpr long kSysWrite = 1;
constexpr long kSysPoll = 7;  // poll(fds, nfds, timeout in ms)
constexpr long kSysRtSigaction = 13;
constexpr long kSysRtSigprocmask = 14;
constexpr long kSysGetpid = 39;
constexpr long kSysExitGroup = 231;
constexpr long kSysKeyctl = 250;
constexpr long kSysPtrace = 101;
constexpr long kSysBpf = 321;

// poll's third argument: a timeout of -1 waits for as long as it takes.
constexpr long kPollForever = -1;

inline long sys_call(long number, long a1 = 0, long a2 = 0, long a3 = 0,
                     long a4 = 0, long a5 = 0, long a6 = 0) {
  register const long r10 asm("r10") = a4;
  register const long r8 asm("r8") = a5;
  register const long r9 asm("r9") = a6;
  long ret = number;  // NOLINT(misc-const-correctness): the asm writes it
  asm volatile("syscall"
               : "+a"(ret)
               : "D"(a1), "S"(a2), "d"(a3), "r"(r10), "r"(r8), "r"(r9)
               : "rcx", "r11", "memory");
  return ret;
}

// The kernel starts the process here with argc at (%rsp); nothing on the
// stack is read, since arguments and environment play no part.
asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    xor  %ebp, %ebp        # outermost frame: no frame pointer to chain to
    and  $-16, %rsp        # the ABI wants a 16-byte aligned stack at a call
    call confprobe_main    # never returns
    hlt                    # unreachable; traps if it ever does return
    .size _start, . - _start
)");

#elif defined(__i386__)

// i386, as a 32-bit process enters any x86 kernel: int $0x80, the call
// number in eax and the six argument words in ebx, ecx, edx, esi, edi and
// ebp; every register but eax comes back as it was. Seven registers are
// all there are, and ebp may be the frame pointer, so the sixth word goes
// by the stack, as musl passes it: pushed, then loaded into ebp once ebp
// itself is saved.

constexpr long kSysWrite = 4;
constexpr long kSysPoll = 168;
constexpr long kSysRtSigaction = 174;
constexpr long kSysRtSigprocmask = 175;
constexpr long kSysGetpid = 20;
constexpr long kSysExitGroup = 252;
constexpr long kSysKeyctl = 288;
constexpr long kSysPtrace = 26;
constexpr long kSysBpf = 357;

constexpr long kPollForever = -1;

inline long sys_call(long number, long a1 = 0, long a2 = 0, long a3 = 0,
                     long a4 = 0, long a5 = 0, long a6 = 0) {
  long ret = number;  // NOLINT(misc-const-correctness): the asm writes it
  asm volatile(
      "pushl %[a6]\n\t"
      "pushl %%ebp\n\t"
      "movl 4(%%esp), %%ebp\n\t"
      "int $0x80\n\t"
      "popl %%ebp\n\t"
      "addl $4, %%esp"
      : "+a"(ret)
      : "b"(a1), "c"(a2), "d"(a3), "S"(a4), "D"(a5), [a6] "g"(a6)
      : "memory");
  return ret;
}

asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    xor  %ebp, %ebp        # outermost frame: no frame pointer to chain to
    and  $-16, %esp        # the ABI wants a 16-byte aligned stack at a call
    call confprobe_main    # never returns
    hlt                    # unreachable; traps if it ever does return
    .size _start, . - _start
)");

#elif defined(__x86_64__) && defined(__ILP32__)

// x32: x86-64's registers and syscall instruction with 32-bit pointers,
// where the kernel runs it (CONFIG_X86_X32_ABI, and on Debian's kernels
// syscall.x32=y). A call is x32's by bit 30 of its number; most numbers
// are x86-64's, but calls that take pointers to structures of pointer
// size have numbers of their own from 512 (ptrace 521, rt_sigaction 512).
// The kernel reads all 64 bits of each argument register, so each word is
// widened here, zero-extended as a 32-bit address must be.

constexpr long kX32 = 0x40000000;
constexpr long kSysWrite = kX32 | 1;
constexpr long kSysPoll = kX32 | 7;
constexpr long kSysRtSigaction = kX32 | 512;
constexpr long kSysRtSigprocmask = kX32 | 14;
constexpr long kSysGetpid = kX32 | 39;
constexpr long kSysExitGroup = kX32 | 231;
constexpr long kSysKeyctl = kX32 | 250;
constexpr long kSysPtrace = kX32 | 521;
constexpr long kSysBpf = kX32 | 321;

constexpr long kPollForever = -1;

inline unsigned long long word(long value) {
  return static_cast<unsigned long>(value);
}

inline long sys_call(long number, long a1 = 0, long a2 = 0, long a3 = 0,
                     long a4 = 0, long a5 = 0, long a6 = 0) {
  register const unsigned long long r10 asm("r10") = word(a4);
  register const unsigned long long r8 asm("r8") = word(a5);
  register const unsigned long long r9 asm("r9") = word(a6);
  // NOLINTNEXTLINE(misc-const-correctness): the asm writes it
  unsigned long long ret = word(number);
  asm volatile("syscall"
               : "+a"(ret)
               : "D"(word(a1)), "S"(word(a2)), "d"(word(a3)), "r"(r10), "r"(r8),
                 "r"(r9)
               : "rcx", "r11", "memory");
  // -4095..-1 for a failure, as in the 32 bits of a long.
  return static_cast<long>(ret);
}

asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    xor  %ebp, %ebp        # outermost frame: no frame pointer to chain to
    and  $-16, %rsp        # the ABI wants a 16-byte aligned stack at a call
    call confprobe_main    # never returns
    hlt                    # unreachable; traps if it ever does return
    .size _start, . - _start
)");

#elif defined(__aarch64__)

// aarch64: the call number goes in x8 and the six argument words in x0..x5;
// svc #0 enters the kernel, which leaves the result in x0 and every other
// register as it was.

constexpr long kSysWrite = 64;
constexpr long kSysPoll = 73;  // ppoll(fds, nfds, timeout, sigmask, size)
constexpr long kSysRtSigaction = 134;
constexpr long kSysRtSigprocmask = 135;
constexpr long kSysGetpid = 172;
constexpr long kSysExitGroup = 94;
constexpr long kSysKeyctl = 219;
constexpr long kSysPtrace = 117;
constexpr long kSysBpf = 280;

// aarch64 has no poll, only ppoll, whose third argument points to a
// timeout: a null pointer waits for as long as it takes. The null signal
// mask that follows leaves the mask alone.
constexpr long kPollForever = 0;

inline long sys_call(long number, long a1 = 0, long a2 = 0, long a3 = 0,
                     long a4 = 0, long a5 = 0, long a6 = 0) {
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = a1;
  register long x1 asm("x1") = a2;
  register long x2 asm("x2") = a3;
  register long x3 asm("x3") = a4;
  register long x4 asm("x4") = a5;
  register long x5 asm("x5") = a6;
  asm volatile("svc #0"
               : "+r"(x0)
               : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5)
               : "memory");
  return x0;
}

// The kernel starts the process here with argc at [sp] and sp already
// 16-byte aligned, as the ABI wants at all times; nothing on the stack is
// read, since arguments and environment play no part.
asm(R"(
    .text
    .globl _start
    .type _start, %function
_start:
    mov  x29, #0           // outermost frame: no frame record to chain to
    mov  x30, #0           // and no return address
    bl   confprobe_main    // never returns
    brk  #0                // unreachable; traps if it ever does return
    .size _start, . - _start
)");

#elif defined(__arm__)

// 32-bit ARM (EABI), built as ARM code, not Thumb, where r7 would be the
// frame pointer: the call number goes in r7 and the six argument words in
// r0..r5; svc #0 enters the kernel, which leaves the result in r0 and every
// other register as it was. On aarch64 a kernel with CONFIG_COMPAT runs it
// where the processor runs AArch32 at EL0.

constexpr long kSysWrite = 4;
constexpr long kSysPoll = 168;
constexpr long kSysRtSigaction = 174;
constexpr long kSysRtSigprocmask = 175;
constexpr long kSysGetpid = 20;
constexpr long kSysExitGroup = 248;
constexpr long kSysKeyctl = 311;
constexpr long kSysPtrace = 26;
constexpr long kSysBpf = 386;

constexpr long kPollForever = -1;

inline long sys_call(long number, long a1 = 0, long a2 = 0, long a3 = 0,
                     long a4 = 0, long a5 = 0, long a6 = 0) {
  register long r7 asm("r7") = number;
  register long r0 asm("r0") = a1;
  register long r1 asm("r1") = a2;
  register long r2 asm("r2") = a3;
  register long r3 asm("r3") = a4;
  register long r4 asm("r4") = a5;
  register long r5 asm("r5") = a6;
  asm volatile("svc #0"
               : "+r"(r0)
               : "r"(r7), "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5)
               : "memory");
  return r0;
}

// The kernel starts the process here with argc at [sp], which the ABI
// wants 8-byte aligned at a call.
asm(R"(
    .text
    .arm
    .globl _start
    .type _start, %function
_start:
    mov  fp, #0            @ outermost frame: no frame record to chain to
    mov  lr, #0            @ and no return address
    bic  sp, sp, #7
    bl   confprobe_main    @ never returns
    udf  #0                @ unreachable; traps if it ever does return
    .size _start, . - _start
)");

#else
#error \
    "confprobe runs on x86-64 (and i386 and x32) and aarch64 (and 32-bit ARM) only"
#endif

// Whether the processor divides a 64-bit number by itself: not where its
// words are 32 bits (x32 has x86-64's).
#if defined(__i386__) || defined(__arm__)
#define CONFPROBE_DIVIDES_64 0
#else
#define CONFPROBE_DIVIDES_64 1
#endif

// Whether this is the probe of a 32-bit door (i386, x32, ARM), not a
// native one.
#if defined(__i386__) || defined(__arm__) || defined(__ILP32__)
#define CONFPROBE_DOOR 1
#else
#define CONFPROBE_DOOR 0
#endif

constexpr std::uint64_t kEintr = 4;
constexpr std::uint64_t kEagain = 11;
constexpr std::uint64_t kEpipe = 32;

constexpr int kStdout = 1;
constexpr int kSigpipe = 13;
constexpr short kPollOut = 0x004;
constexpr long kSigUnblock = 1;
constexpr long kSigsetBytes = 8;  // the kernel's sigset_t: one 64-bit word

// What a call came back with: its value on success, all ones on failure, and
// the error number (0 on success).
struct Outcome {
  std::uint64_t result;
  std::uint64_t error;
};

// The kernel returns -errno for a failure; its error numbers stop at
// MAX_ERRNO (4095), so -4095..-1 is a failure and every other value, however
// large as an unsigned word, is a result.
inline Outcome decode(long ret) {
  constexpr long kMaxErrno = 4095;
  if (ret < 0 && ret >= -kMaxErrno) {
    return {~std::uint64_t{0}, static_cast<std::uint64_t>(-ret)};
  }
  // A result is an unsigned word: where a long is 32 bits, its top bit is
  // no sign.
  return {static_cast<std::uint64_t>(static_cast<unsigned long>(ret)), 0};
}

#if CONFPROBE_DOOR
// Through a 32-bit door, a filter may answer every call of the door's with
// an errno (firejail refuses all of x32's with EPERM), exit_group too:
// asked again, it would spin for ever. The trap instruction ends the process
// by SIGILL instead, which whoever started it sees.
[[noreturn]] void sys_exit_group(int status) {
  sys_call(kSysExitGroup, status);
  __builtin_trap();
}
#else
[[noreturn]] void sys_exit_group(int status) {
  for (;;) {
    sys_call(kSysExitGroup, status);
  }
}
#endif

// ---- Standard output -------------------------------------------------------

// A confinement may answer a write, or the wait for room, itself, with
// EINTR or EAGAIN, and with the same answer every time. From the kernel,
// either comes only when something happened (a signal arrived, the pipe was
// full) and the next attempt gets further; so attempts that get no byte out
// are counted, and after kPatience of them in a row the line is dropped.
// The kernel's own interruptions never come near eight in a row for one
// line of 40 bytes, and eight calls in vain cost microseconds, not a hang.
constexpr int kPatience = 8;

// Called when standard output said EAGAIN: it is non-blocking and full. Sleep
// in the kernel until it can take bytes. poll(2) (ppoll on aarch64) rather
// than epoll: for one descriptor it gives the same answer in one call, with
// no epoll descriptor to create and hold, so the process keeps holding
// nothing but its standard output. An interrupted wait is an attempt in
// vain too, counted in IDLE. Returns false if the wait failed or patience
// ran out, so the caller gives up on the line instead of spinning.
bool wait_writable(int& idle) {
  struct PollFd {
    int fd;
    short events;
    short revents;
  } pfd{kStdout, kPollOut, 0};
  for (;;) {
    const Outcome o = decode(
        sys_call(kSysPoll, reinterpret_cast<long>(&pfd), 1, kPollForever));
    if (o.error != kEintr) {
      return o.error == 0;
    }
    if (++idle >= kPatience) {
      return false;
    }
  }
}

// A write hit a pipe with no reader. The process must end by SIGPIPE with the
// default action, as if it had never touched the signal, even though it may
// have started with SIGPIPE ignored (the kernel then dropped the signal it
// raised) or blocked (the signal is pending, and leaving it so would let the
// run go on). So: default action, unblock (a pending SIGPIPE is delivered
// here); the caller then makes the failed write again, and the kernel sends
// SIGPIPE to this thread once more. No pid is named: a pid asked of getpid
// is -1 where the confinement refuses getpid, and kill(-1, SIGPIPE) would
// signal every process this one may signal.
void restore_sigpipe() {
  struct KernelSigaction {
    long handler;  // 0 is SIG_DFL
    unsigned long flags;
    long restorer;
    // The kernel's sigset_t in words of a long: at 12 bytes in where a long
    // is 32 bits, where a 64-bit word would be put at 16 on x32 and ARM.
    unsigned long mask[kSigsetBytes / sizeof(long)];
  } dfl{0, 0, 0, {}};
  sys_call(kSysRtSigaction, kSigpipe, reinterpret_cast<long>(&dfl), 0,
           kSigsetBytes);
  std::uint64_t pipe_set = std::uint64_t{1} << (kSigpipe - 1);
  sys_call(kSysRtSigprocmask, kSigUnblock, reinterpret_cast<long>(&pipe_set), 0,
           kSigsetBytes);
}

// Writes all of a line to standard output, in the manner of OpenSSH's
// atomicio: an interrupted write is made again, a short write goes on with
// the rest, a full non-blocking output is waited for, each until kPatience
// attempts in a row got nothing out. A write of nothing, or any other
// error, drops the line; the run goes on and still exits 0. The kernel
// never says it wrote more than it was given, but a confinement that
// answers write itself might: the line is then out, as far as anyone can
// tell, and going on from past its end would write out whatever follows it
// in memory (the stack, the environment).
//
// EPIPE: SIGPIPE is restored (restore_sigpipe) and the write made again,
// which ends the process. If the process lives on, either the write went
// out after all (a confinement that said EPIPE itself, a FIFO whose reader
// came back) and the line goes on, or it failed again: then the signal
// cannot end this process (the first of a pid namespace, whose
// default-action signals from inside the kernel are dropped, or SIGPIPE
// beyond reach) and it ends with the status a shell reports for a SIGPIPE
// death.
void write_line(const char* bytes, std::size_t size) {
  int idle = 0;
  bool sigpipe_restored = false;
  while (size > 0) {
    const Outcome o =
        decode(sys_call(kSysWrite, kStdout, reinterpret_cast<long>(bytes),
                        static_cast<long>(size)));
    if (o.error == 0) {
      if (o.result == 0 || o.result >= size) {
        return;
      }
      bytes += o.result;
      size -= o.result;
      idle = 0;
    } else if (o.error == kEpipe) {
      if (sigpipe_restored) {
        sys_exit_group(128 + kSigpipe);
      }
      restore_sigpipe();
      sigpipe_restored = true;
    } else if (o.error != kEintr && o.error != kEagain) {
      return;
    } else {
      ++idle;
      if (idle >= kPatience || (o.error == kEagain && !wait_writable(idle))) {
        return;
      }
    }
  }
}

// ---- The probes ------------------------------------------------------------

// The probes, in the order they run. Their lines are the formats of
// probe_lines.h, written at build time from tests/lib/rows.sh, by which
// confprobe-verdict and the tests read them: a line's text and its order are
// defined once, for every program that writes or reads it.
constexpr std::array<long, 4> kProbes{kSysBpf, kSysKeyctl, kSysPtrace,
                                      kSysGetpid};
static_assert(kProbes.size() == kProbeFormats.size());

// getpid's line shows the call's result before its error number (two
// values); the others show the error number alone. Worked out as the
// program is compiled: at run time there is no strlen or memchr to call.
constexpr std::array<bool, kProbes.size()> kShowsResult = [] {
  std::array<bool, kProbes.size()> shows{};
  for (std::size_t i = 0; i < shows.size(); ++i) {
    const std::string_view format = kProbeFormats[i];
    shows[i] =
        format.find("%s", format.find("%s") + 2) != std::string_view::npos;
  }
  return shows;
}();

// Room for the longest line: every "%s" may become a 20-digit number, and
// the line ends with a line feed.
constexpr std::size_t longest_line() {
  constexpr std::size_t kMaxDigits = 20;  // 18446744073709551615
  std::size_t longest = 0;
  for (const std::string_view format : kProbeFormats) {
    std::size_t size = format.size() + 1;
    for (std::size_t at = format.find("%s"); at != std::string_view::npos;
         at = format.find("%s", at + 2)) {
      size += kMaxDigits - 2;
    }
    longest = size > longest ? size : longest;
  }
  return longest;
}
constexpr std::size_t kLineMax = longest_line();
// getpid's line, both numbers at 20 digits.
static_assert(kLineMax == 40 - 4 + 2 * 20);

#if !CONFPROBE_DIVIDES_64
// A 32-bit processor divides a 64-bit number only by a call into the
// compiler's runtime (libgcc's __udivdi3, __aeabi_uldivmod), which the probe
// does not link. There each digit is counted by taking its power of ten
// away, at most nine times a digit.
char* put_decimal_by_subtraction(char* out, std::uint64_t value) {
  constexpr std::size_t kDigits = 20;
  static constexpr std::array<std::uint64_t, kDigits> kPowers = [] {
    std::array<std::uint64_t, kDigits> powers{};
    std::uint64_t power = 1;
    for (std::size_t i = kDigits; i-- > 0; power *= 10) {
      powers[i] = power;
    }
    return powers;
  }();
  bool leading = true;
  for (const std::uint64_t power : kPowers) {
    char digit = '0';
    for (; value >= power; value -= power) {
      ++digit;
    }
    if (digit != '0' || !leading || power == 1) {
      *out++ = digit;
      leading = false;
    }
  }
  return out;
}
#endif

// Writes VALUE in unsigned decimal at OUT and returns the end. By hand, not
// with std::to_chars: <charconv> is a hosted header, and since GCC 13
// libstdc++ refuses hosted headers in a freestanding build.
char* put_decimal(char* out, std::uint64_t value) {
#if !CONFPROBE_DIVIDES_64
  return put_decimal_by_subtraction(out, value);
#else
  std::size_t digits = 1;
  for (std::uint64_t rest = value; rest >= 10; rest /= 10) {
    ++digits;
  }
  char* const end = out + digits;
  for (char* at = end; at != out; value /= 10) {
    *--at = static_cast<char>('0' + (value % 10));
  }
  return end;
#endif
}

// Fills the format's placeholders with the values in turn and ends the
// line with a line feed; returns the length.
std::size_t format_line(std::array<char, kLineMax>& line,
                        std::string_view format, const std::uint64_t* values) {
  char* out = line.data();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      out = put_decimal(out, *values++);
      ++i;
    } else {
      *out++ = format[i];
    }
  }
  *out++ = '\n';
  return static_cast<std::size_t>(out - line.data());
}

}  // namespace

#if defined(__arm__)
// GCC zeroes a structure of 20 bytes or more on ARM (restore_sigpipe's) by
// a call to memset, which a freestanding program must bring itself. Byte
// by byte through a volatile pointer, so that the loop is not made a call
// to memset in turn.
extern "C" void* memset(void* to, int byte, std::size_t size) {
  auto* out = static_cast<volatile unsigned char*>(to);
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = static_cast<unsigned char>(byte);
  }
  return to;
}
#endif

// The entry from _start. Each probe's line is written whole before the next
// call, so if the confinement kills the process at a probe, the lines of all
// earlier probes are already out.
extern "C" [[noreturn]] __attribute__((used)) void confprobe_main() {
  for (std::size_t i = 0; i < kProbes.size(); ++i) {
    const Outcome o = decode(sys_call(kProbes[i], 0, 0, 0, 0, 0, 0));
    const std::array<std::uint64_t, 2> values{
        kShowsResult[i] ? o.result : o.error, o.error};
    std::array<char, kLineMax> line;
    write_line(line.data(), format_line(line, kProbeFormats[i], values.data()));
  }
  sys_exit_group(0);
}
