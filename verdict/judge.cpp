// SPDX-License-Identifier: Apache-2.0
#include "judge.h"

#include <csignal>
#include <string_view>

#include "errors.h"
#include "text.h"

namespace verdict {

namespace {

constexpr std::uint64_t kEacces = 13;
constexpr std::uint64_t kEinval = 22;
constexpr std::uint64_t kEnosys = 38;

}  // namespace

Want default_want() {
  Want want;
  for (std::size_t call = 0; call < kCalls; ++call) {
    want.push_back({shows_result(call) ? 0U : 1U});
  }
  return want;
}

// keyctl with zero arguments never gets as far as a permission check on
// Linux (gVisor's own kernel answers it so).
bool lsm_refusal(std::size_t call, const Line& line) {
  return line.present && line.error == kEacces && call_name(call) != "keyctl" &&
         !shows_result(call);
}

namespace {

// What a call's answer says of it.
std::string answer(std::size_t call, const Line& line) {
  if (shows_result(call)) {
    return line.error == 0 ? "succeeded, pid " + std::to_string(line.result)
                           : "refused with " + named(line.error);
  }
  if (line.error == 0) {
    return "went through (0)";
  }
  if (line.error == kEinval) {
    return "reached the kernel, which rejected its zero arguments (EINVAL, "
           "22)";
  }
  if (line.error == kEnosys) {
    return "refused with ENOSYS (38), as a profile answers the calls it "
           "does not list, or a kernel that lacks the call";
  }
  if (lsm_refusal(call, line)) {
    return "refused with EACCES (13), as a security module such as "
           "AppArmor refuses (a filter's refusal is EPERM)";
  }
  return "refused with " + named(line.error);
}

// The same, short, for what the run without the confinement answered.
std::string baseline_answer(std::size_t call, const Line& line) {
  if (line.error == 0) {
    return shows_result(call) ? "succeeded" : "went through (0)";
  }
  if (line.error == kEinval) {
    return "reached the kernel (EINVAL, 22)";
  }
  return "got " + named(line.error);
}

// What a call was wanted to answer: "EPERM (1)", "a pid", ...
std::string wanted_words(std::size_t call,
                         const std::vector<std::uint64_t>& accepted) {
  std::vector<std::string> words;
  for (const std::uint64_t error : accepted) {
    if (error != 0) {
      words.push_back(named(error));
    } else {
      words.emplace_back(shows_result(call) ? "a pid" : "success (0)");
    }
  }
  return listed(words, " or ");
}

// Why a call's line is missing: LAST is the last call with a line (none
// when there is none), STATUS the run's exit status as a shell shows it
// (128 + N for a death by signal N), where it was given.
std::string missing(std::size_t call, std::optional<std::size_t> last,
                    std::optional<int> status) {
  if (last && call < *last) {
    return "no line: its write failed, and the run went on";
  }
  if (!status) {
    return "no line: the run ended before it (--status tells how)";
  }
  if (*status == 0) {
    return "no line, though the run exited 0: its write failed";
  }
  constexpr int kSignalled = 128;
  constexpr int kLastSignal = 64;
  const int signal = *status - kSignalled;
  if (signal < 1 || signal > kLastSignal) {
    return "no line: the run ended with status " + std::to_string(*status) +
           " before it";
  }
  const std::string how =
      signal_name(signal) + " (status " + std::to_string(*status) + ")";
  // A 32-bit door's probe whose exit_group is refused ends by its trap
  // instruction, having made every call: the filter refused the door's
  // calls, the writes too.
  if (signal == SIGILL) {
    return "no line: its write refused, and the run ended by " + how +
           ", as a 32-bit door's probe does when even exit_group is refused";
  }
  if (call != (last ? *last + 1 : 0)) {
    return "no line: never called, the run had ended";
  }
  if (signal == SIGSYS) {
    return "no line: killed at this call by " + how +
           ", as a seccomp filter kills";
  }
  if (signal == SIGPIPE) {
    return "no line: the run ended by " + how +
           " as it wrote this line, its reader gone";
  }
  return "no line: the run ended by " + how +
         " at this call or as it wrote its line";
}

}  // namespace

Verdict judge(const Run& run, std::optional<int> status,
              const std::optional<Run>& baseline, const Want& want) {
  std::optional<std::size_t> last;
  std::size_t lines = 0;
  for (std::size_t call = 0; call < kCalls; ++call) {
    if (run[call].present) {
      last = call;
      ++lines;
    }
  }
  Verdict verdict;
  std::vector<std::string> not_wanted;
  for (std::size_t call = 0; call < kCalls; ++call) {
    const Line& line = run[call];
    const std::vector<std::uint64_t>& accepted = want[call];
    Judged judged;
    bool accepted_answer = false;
    if (!line.present) {
      judged.answer = missing(call, last, status);
    } else {
      judged.answer = answer(call, line);
      for (const std::uint64_t error : accepted) {
        accepted_answer = accepted_answer || error == line.error;
      }
      if (baseline && line.error != 0) {
        const Line& without = (*baseline)[call];
        if (without.error == line.error) {
          judged.by = RefusedBy::kKernel;
          judged.answer += ", as without the confinement";
        } else {
          judged.by = RefusedBy::kConfinement;
          judged.answer += ", where without the confinement it " +
                           baseline_answer(call, without);
        }
      }
    }
    judged.wanted = accepted_answer && judged.by != RefusedBy::kKernel;
    if (judged.wanted) {
      judged.judgement = "as wanted";
    } else if (accepted_answer) {
      judged.judgement =
          "NOT as wanted: the kernel's own refusal, not the confinement's";
    } else {
      judged.judgement = "NOT as wanted, want " + wanted_words(call, accepted);
    }
    if (!judged.wanted) {
      not_wanted.emplace_back(call_name(call));
    }
    verdict.calls.push_back(judged);
  }
  // The probe exits 0 once its lines are out: any other status after all
  // of them is something around it that failed.
  verdict.failed_after = lines == kCalls && status && *status != 0;
  verdict.wanted = not_wanted.empty() && !verdict.failed_after;
  if (verdict.wanted) {
    verdict.summary = "as wanted: " + listed(call_names());
    return verdict;
  }
  verdict.summary = "NOT as wanted: " + listed(not_wanted);
  if (verdict.failed_after) {
    verdict.summary += std::string{not_wanted.empty() ? "" : "; "} +
                       "the run ended with status " + std::to_string(*status) +
                       " after its lines";
  }
  return verdict;
}

}  // namespace verdict
