// SPDX-License-Identifier: Apache-2.0
#include "runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "errors.h"
#include "io.h"
#include "text.h"

namespace verdict {

namespace {

// Why this program cannot go on when CALL, one of its own, failed with
// ERROR: where a confinement refuses it, that is what it does to calls the
// probe never makes, and the probe must run alone there.
std::string own_call_failed(const char* call, int error) {
  std::string why = std::string{"this program's own "} + call +
                    " failed with " + named(static_cast<std::uint64_t>(error));
  if (error == EPERM || error == EACCES || error == ENOSYS) {
    why +=
        ": the confinement refuses a call that the probe itself never makes, "
        "so --run cannot work inside it. Run the probe alone there and give "
        "its lines to confprobe-verdict outside it";
  }
  return why;
}

// SIGSYS: a filter trapped one of this program's own calls (a filter's kill
// leaves nothing to say). Only what a signal handler may do: one write of
// a message made here, and _exit.
extern "C" void on_sigsys(int /*signal*/, siginfo_t* info, void* /*context*/) {
  constexpr std::string_view kHead =
      "confprobe-verdict: the confinement trapped this program's own system "
      "call ";
  constexpr std::string_view kTail =
      " (SIGSYS), one that the probe itself never makes, so --run cannot "
      "work inside it. Run the probe alone there and give its lines to "
      "confprobe-verdict outside it\n";
  std::array<char, kHead.size() + 10 + kTail.size()> message{};
  std::size_t size = 0;
  for (const char c : kHead) message[size++] = c;
  std::array<char, 10> digits{};
  std::size_t count = 0;
  auto number = static_cast<unsigned>(info->si_syscall);
  do {
    digits[count++] = static_cast<char>('0' + (number % 10));
    number /= 10;
  } while (number > 0 && count < digits.size());
  while (count > 0) message[size++] = digits[--count];
  for (const char c : kTail) message[size++] = c;
  const ssize_t written = write(STDERR_FILENO, message.data(), size);
  static_cast<void>(written);
  _exit(kNoVerdict);
}

// Lets the stopped child PID go on. A stop as this process's tracee (the
// probe's PTRACE_TRACEME went through) goes on with the signal that stopped
// it, but for the signals that would stop it again, which are held back,
// and SIGTRAP, which a tracee's exec raises and whose default action would
// end it; a stop as any process's, by one of the stop signals, goes on with
// SIGCONT.
// Returns what went wrong, or nothing.
std::optional<std::string> let_go(pid_t pid, int signal) {
  const bool held_back = signal == SIGSTOP || signal == SIGTSTP ||
                         signal == SIGTTIN || signal == SIGTTOU ||
                         signal == SIGTRAP;
  // ptrace takes the signal to deliver as its data word.
  void* deliver = reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<std::intptr_t>(held_back ? 0 : signal));
  if (ptrace(PTRACE_CONT, pid, nullptr, deliver) == 0) {
    return std::nullopt;
  }
  if (errno == ESRCH && kill(pid, SIGCONT) == 0) {
    return std::nullopt;  // not this process's tracee
  }
  return own_call_failed("ptrace(PTRACE_CONT)", errno);
}

// Ends the child PID, stopped or not, and waits for it to be gone.
void end(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, __WALL) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<std::string> run_probe(const std::vector<char*>& command,
                                     Ran& ran) {
  using SignalAction = struct sigaction;
  SignalAction trap{};
  trap.sa_sigaction = on_sigsys;
  trap.sa_flags = SA_SIGINFO;
  sigemptyset(&trap.sa_mask);
  // Where even this is refused, a trap kills this process as it would
  // without a handler.
  sigaction(SIGSYS, &trap, nullptr);
  std::array<int, 2> out{-1, -1};
  std::array<int, 2> exec_failed{-1, -1};
  if (pipe2(out.data(), O_CLOEXEC) != 0 ||
      pipe2(exec_failed.data(), O_CLOEXEC) != 0) {
    return own_call_failed("pipe2", errno);
  }
  const pid_t pid = fork();
  if (pid < 0) {
    return own_call_failed("fork", errno);
  }
  if (pid == 0) {
    // The child: the probe, with the pipe for its standard output. Where
    // exec fails, the error number goes back through the second pipe, which
    // an exec that works closes.
    if (dup2(out[1], STDOUT_FILENO) >= 0) {
      execvp(command[0], command.data());
    }
    const int error = errno;
    const ssize_t written = write(exec_failed[1], &error, sizeof error);
    static_cast<void>(written);
    _exit(127);
  }
  close(out[1]);
  close(exec_failed[1]);
  int error = 0;
  ssize_t got = 0;
  while ((got = read(exec_failed[0], &error, sizeof error)) < 0 &&
         errno == EINTR) {
  }
  close(exec_failed[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    close(out[0]);
    return "cannot run " + in_quotes(command[0]) + ": " + std::strerror(error);
  }

  // Read the pipe while the child runs, and wait for it between reads: a
  // child that stops must be let go on before it can write again, and one
  // that ends leaves what it wrote in the pipe. After its end, the pipe is
  // read for at most a second more: what else holds its other end (a
  // process the child left behind) is not waited for.
  constexpr int kPollMs = 20;
  constexpr int kAfterEndMs = 1000;
  bool open = true;
  bool ended = false;
  std::array<char, 512> buffer{};
  while (open || !ended) {
    if (open) {
      pollfd ready{out[0], POLLIN, 0};
      const int events = poll(&ready, 1, ended ? kAfterEndMs : kPollMs);
      if (events < 0 && errno != EINTR) {
        const int poll_error = errno;
        end(pid);
        return own_call_failed("poll", poll_error);
      }
      if (events == 0 && ended) {
        open = false;
      } else if (events > 0) {
        const ssize_t read_now = read(out[0], buffer.data(), buffer.size());
        if (read_now > 0) {
          ran.output.append(buffer.data(), static_cast<std::size_t>(read_now));
          // More than the probe ever writes: not the probe, or a probe
          // gone wrong, which would otherwise be read for ever.
          if (ran.output.size() > kMaxInput) {
            end(pid);
            close(out[0]);
            return too_long("the output of " + in_quotes(command[0]),
                            kMaxInput);
          }
        } else if (read_now == 0 || errno != EINTR) {
          open = false;
        }
      }
    }
    if (ended) {
      continue;
    }
    int how = 0;
    const pid_t waited =
        waitpid(pid, &how, (open ? WNOHANG : 0) | WUNTRACED | __WALL);
    if (waited < 0 && errno != EINTR) {
      return own_call_failed("waitpid", errno);
    }
    if (waited != pid) {
      continue;
    }
    if (WIFSTOPPED(how)) {
      ++ran.stops;
      if (std::optional<std::string> wrong = let_go(pid, WSTOPSIG(how))) {
        end(pid);
        return wrong;
      }
    } else if (WIFEXITED(how)) {
      ended = true;
      ran.status = WEXITSTATUS(how);
    } else if (WIFSIGNALED(how)) {
      ended = true;
      ran.signalled = true;
      ran.status = 128 + WTERMSIG(how);
    }
  }
  close(out[0]);
  return std::nullopt;
}

void wait_to_be_ended() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGHUP);
  // Blocked, the signals wait for sigwait to take them, whatever their
  // disposition; one that came before this waits as well.
  if (sigprocmask(SIG_BLOCK, &ending, nullptr) != 0) {
    return;
  }
  int taken = 0;
  while (sigwait(&ending, &taken) != 0) {
  }
}

}  // namespace verdict
