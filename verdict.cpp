// SPDX-License-Identifier: Apache-2.0
// confprobe-verdict: reads the lines of a confprobe run and says, one line
// per call, what happened to the call and whether that is what was wanted,
// then sums it up; its exit status is 0 when every call is as wanted, 1 when
// one is not, and 2 when the input is not the probe's output or the options
// are wrong. The probe itself judges nothing, so that it never needs more
// than its four calls; this is the comparison that a pipeline would
// otherwise write by hand, with the hard parts in one place: a kill that
// cuts the lines short, an answer that only says the call reached the
// kernel, and a refusal that is the kernel's own rather than the
// confinement's.
//
// Unlike the probe, this is an ordinary program with a C runtime: it runs
// outside the confinement, on the probe's output, or, with --run, inside
// it, as the probe's parent: it starts the probe, reads its lines, lets it
// go on wherever it stops as this program's tracee, and stamps the verdict
// with what the run's context was (kernel, node, seccomp, capabilities,
// security label, user namespace). Its records go out as JSON Lines, JUnit
// XML or a Prometheus textfile, and --summary reads many of them, one per
// node, and says which nodes answer otherwise than the others.

#include <fcntl.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "probe_lines.h"  // kProbeFormats, kFailedResult, kMaxErrno

namespace {

constexpr std::size_t kCalls = kProbeFormats.size();
constexpr std::uint64_t kEacces = 13;
constexpr std::uint64_t kEinval = 22;
constexpr std::uint64_t kEnosys = 38;
// The probe's whole output is four lines of at most 76 bytes; an input
// longer than this is not its output, and is not read to the end, so that
// an endless stream cannot keep the verdict waiting.
constexpr std::size_t kMaxInput = 4096;

constexpr int kAsWanted = 0;
constexpr int kNotAsWanted = 1;
constexpr int kNotTheProbes = 2;

constexpr std::string_view kUsage =
    "usage: confprobe-verdict [--status N] [--want CALL=E[,E...]]... "
    "[--baseline FILE] [--format F] [--json] [FILE]\n"
    "       confprobe-verdict [--want CALL=E[,E...]]... [--baseline FILE] "
    "[--format F] [--results-dir DIR] --run PROBE [ARG...]\n"
    "       confprobe-verdict --summary [--baseline FILE] [FILE...]\n"
    "F: text (the default), json, junit or prometheus\n";

// ---- The calls and their lines ---------------------------------------------

// A call's name is its line's first key, less "_errno": "bpf" of
// "bpf_errno=%s ...", "getpid" of "getpid=%s errno=%s ...".
constexpr std::string_view call_name(std::string_view format) {
  std::string_view key = format.substr(0, format.find('='));
  constexpr std::string_view kSuffix = "_errno";
  if (key.size() > kSuffix.size() &&
      key.substr(key.size() - kSuffix.size()) == kSuffix) {
    key.remove_suffix(kSuffix.size());
  }
  return key;
}

// The calls' names, in the probe's order.
std::vector<std::string> call_names() {
  std::vector<std::string> names;
  names.reserve(kCalls);
  for (const std::string_view format : kProbeFormats) {
    names.emplace_back(call_name(format));
  }
  return names;
}

// The control probe's line shows the call's result before its error number:
// two values where a refusal probe's line has one.
constexpr bool shows_result(std::string_view format) {
  const std::size_t first = format.find("%s");
  return first != std::string_view::npos &&
         format.find("%s", first + 2) != std::string_view::npos;
}

// The first line of TEXT, without its line feed, taken off TEXT; a last
// line without one is whole.
std::string_view take_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

// One call's line as read: absent, or its result (a pid, where the line
// shows one) and its error number.
struct Line {
  bool present = false;
  std::uint64_t result = 0;
  std::uint64_t error = 0;
};
using Run = std::vector<Line>;

enum class Match : std::uint8_t { kNo, kYes, kTooLarge };

// Reads LINE by FORMAT, each "%s" taking one number in unsigned decimal as
// the probe prints it: "0", or digits with no leading zero. kTooLarge: the
// line has the format's shape, but a number is past 2^64-1.
Match match(std::string_view format, std::string_view line,
            std::vector<std::uint64_t>& values) {
  values.clear();
  bool too_large = false;
  for (;;) {
    const std::size_t at = format.find("%s");
    const std::string_view text = format.substr(0, at);
    if (line.substr(0, text.size()) != text) {
      return Match::kNo;
    }
    line.remove_prefix(text.size());
    if (at == std::string_view::npos) {
      break;
    }
    format.remove_prefix(at + 2);
    std::size_t digits = 0;
    std::uint64_t value = 0;
    for (; digits < line.size() && line[digits] >= '0' && line[digits] <= '9';
         ++digits) {
      const auto digit = static_cast<std::uint64_t>(line[digits] - '0');
      too_large = too_large || value > (UINT64_MAX - digit) / 10;
      value = value * 10 + digit;
    }
    if (digits == 0 || (digits > 1 && line[0] == '0')) {
      return Match::kNo;
    }
    values.push_back(value);
    line.remove_prefix(digits);
  }
  if (!line.empty()) {
    return Match::kNo;
  }
  return too_large ? Match::kTooLarge : Match::kYes;
}

// The pieces, one after another.
std::string joined(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (const std::string_view piece : pieces) {
    out += piece;
  }
  return out;
}

// LINE as a message may quote it: cut short, with bytes that are not
// printable ASCII written as \xNN.
std::string quoted(std::string_view line) {
  constexpr std::size_t kShown = 60;
  std::string out = "\"";
  for (const char c : line.substr(0, kShown)) {
    if (c >= ' ' && c <= '~' && c != '"' && c != '\\') {
      out += c;
    } else {
      std::array<char, 5> hex{};
      std::snprintf(hex.data(), hex.size(), "\\x%02x",
                    static_cast<unsigned char>(c));
      out += hex.data();
    }
  }
  out += line.size() > kShown ? "\"..." : "\"";
  return out;
}

// Reads TEXT, the probe's output, into RUN. The lines must be the probe's,
// whole, in its order, each once and each value in range. A line may be
// missing: a run cut short lacks the last ones, and the probe drops a line
// whose write fails and goes on. A last line without its line feed is read
// as whole, as a shell's $(...) leaves it. Returns why TEXT is not the
// probe's output, or nothing.
std::optional<std::string> read_run(std::string_view text, Run& run) {
  run.assign(kCalls, Line{});
  std::size_t next = 0;  // the first call whose line may come next
  std::vector<std::uint64_t> values;
  for (int number = 1; !text.empty(); ++number) {
    const std::string_view line = take_line(text);
    const std::string at = "line " + std::to_string(number);
    if (line.find('\r') != std::string_view::npos) {
      return at +
             " holds a carriage return; the probe ends its lines with a line "
             "feed alone (was its output taken through a terminal, as "
             "docker run -t does?)";
    }
    std::size_t call = 0;
    Match found = Match::kNo;
    for (; call < kCalls; ++call) {
      found = match(kProbeFormats[call], line, values);
      if (found != Match::kNo) {
        break;
      }
    }
    if (found == Match::kNo) {
      return at +
             (line.empty() ? " is empty" : " is not one of the probe's: ") +
             quoted(line);
    }
    const std::string_view name = call_name(kProbeFormats[call]);
    if (call < next) {
      return joined({at, ", ", name, "'s, comes after ",
                     call_name(kProbeFormats[next - 1]),
                     "'s; the probe writes its lines in order, each once"});
    }
    if (found == Match::kTooLarge) {
      return at +
             " holds a number past 2^64-1, which no value of the probe's is";
    }
    Line& read = run[call];
    read.present = true;
    read.error = values.back();
    read.result = values.size() > 1 ? values.front() : 0;
    if (read.error > kMaxErrno) {
      return joined(
          {at, ": ", name, "'s error number ", std::to_string(read.error),
           " is past the kernel's largest, ", std::to_string(kMaxErrno)});
    }
    if (values.size() > 1 && read.error == 0 && read.result == 0) {
      return joined({at, ": ", name, " succeeded with 0, which is no pid"});
    }
    if (values.size() > 1 && read.error != 0 && read.result != kFailedResult) {
      return joined({at, ": ", name, " failed, but its result is ",
                     std::to_string(read.result), ", not ",
                     std::to_string(kFailedResult), " as for any failed call"});
    }
    next = call + 1;
  }
  return std::nullopt;
}

// ---- Reading what the numbers mean -----------------------------------------

// "EPERM (1)"; "error 4000" for a number that has no name.
std::string named(std::uint64_t error) {
  const char* name = strerrorname_np(static_cast<int>(error));
  return name != nullptr
             ? std::string{name} + " (" + std::to_string(error) + ")"
             : "error " + std::to_string(error);
}

// "SIGSYS"; "signal 40" for one that has no name.
std::string signal_name(int signal) {
  const char* name = sigabbrev_np(signal);
  return name != nullptr ? "SIG" + std::string{name}
                         : "signal " + std::to_string(signal);
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items,
                   std::string_view last_joint = " and ") {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      out += i + 1 == items.size() ? last_joint : ", ";
    }
    out += items[i];
  }
  return out;
}

// Whether LINE of CALL is a security module's refusal: EACCES, which
// AppArmor (ptrace) and SELinux (bpf) answer, where the refusals of the
// filters people write are EPERM. keyctl with zero arguments never gets as
// far as a permission check on Linux (gVisor's own kernel answers it so).
bool lsm_refusal(std::size_t call, const Line& line) {
  return line.present && line.error == kEacces &&
         call_name(kProbeFormats[call]) != "keyctl" &&
         !shows_result(kProbeFormats[call]);
}

// What a call's answer says of it.
std::string answer(std::size_t call, const Line& line) {
  if (shows_result(kProbeFormats[call])) {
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
    return shows_result(kProbeFormats[call]) ? "succeeded" : "went through (0)";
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
      words.emplace_back(shows_result(kProbeFormats[call]) ? "a pid"
                                                           : "success (0)");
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

// ---- The verdict -----------------------------------------------------------

enum class Format : std::uint8_t { kText, kJson, kJunit, kPrometheus };

struct Settings {
  std::optional<int> status;
  // The error numbers accepted for each call: EPERM for the refusal probes
  // and success for the control probe, unless --want says otherwise.
  std::vector<std::vector<std::uint64_t>> want;
  std::optional<std::string> baseline;
  Format format = Format::kText;
  std::vector<std::string> inputs;  // standard input where none
  // --run: the probe's command line, which this program starts and whose
  // output it reads.
  std::vector<char*> run;
  std::optional<std::string> results_dir;
  bool summary = false;
};

enum class RefusedBy : std::uint8_t { kUnknown, kConfinement, kKernel };

struct Judged {
  std::string answer;  // what happened to the call
  bool wanted = false;
  std::string judgement;  // "as wanted", or what was wanted instead
  RefusedBy by = RefusedBy::kUnknown;
};

struct Verdict {
  std::vector<Judged> calls;
  // The run ended otherwise than with status 0 after all its lines.
  bool failed_after = false;
  bool wanted = false;
  std::string summary;
};

// Judges RUN by SETTINGS. With BASELINE, a run without the confinement on
// the same host as the same user: a refusal that it shows too is the
// kernel's own, and is not counted as the confinement's; one that it does
// not show is the confinement's.
Verdict judge(const Run& run, const std::optional<Run>& baseline,
              const Settings& settings) {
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
    const std::vector<std::uint64_t>& accepted = settings.want[call];
    Judged judged;
    bool accepted_answer = false;
    if (!line.present) {
      judged.answer = missing(call, last, settings.status);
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
      not_wanted.emplace_back(call_name(kProbeFormats[call]));
    }
    verdict.calls.push_back(judged);
  }
  // The probe exits 0 once its lines are out: any other status after all
  // of them is something around it that failed.
  verdict.failed_after =
      lines == kCalls && settings.status && *settings.status != 0;
  verdict.wanted = not_wanted.empty() && !verdict.failed_after;
  if (verdict.wanted) {
    verdict.summary = "as wanted: " + listed(call_names());
    return verdict;
  }
  verdict.summary = "NOT as wanted: " + listed(not_wanted);
  if (verdict.failed_after) {
    verdict.summary += std::string{not_wanted.empty() ? "" : "; "} +
                       "the run ended with status " +
                       std::to_string(*settings.status) + " after its lines";
  }
  return verdict;
}

// ---- The run's context ----------------------------------------------------

// One fact of the context the probe ran in, as --run reads it: its value,
// or, where it could not be read, why not.
struct Fact {
  enum class Kind : std::uint8_t { kString, kNumber, kBool };
  std::string name;
  Kind kind = Kind::kString;
  // "true" or "false" for kBool, digits for kNumber.
  std::optional<std::string> value;
  std::string why;  // where there is no value
};

// What --run knows of a run beside its lines.
struct Context {
  std::vector<Fact> facts;
  unsigned stops = 0;  // how often the probe stopped and was let go on
};

// The node's name, or nothing.
std::optional<std::string> node_of(const Context& context) {
  for (const Fact& fact : context.facts) {
    if (fact.name == "node") {
      return fact.value;
    }
  }
  return std::nullopt;
}

// ---- Output ----------------------------------------------------------------

std::string text_of(const Verdict& verdict, const Context* context) {
  std::string out;
  for (std::size_t call = 0; call < kCalls; ++call) {
    const Judged& judged = verdict.calls[call];
    out += std::string{call_name(kProbeFormats[call])} + ": " + judged.answer +
           ": " + judged.judgement + "\n";
  }
  out += verdict.summary + "\n";
  if (context != nullptr) {
    // One line of what the run's context was, each fact as NAME=VALUE, or
    // NAME unread where it could not be read.
    out += "context:";
    for (const Fact& fact : context->facts) {
      out += " " + fact.name + (fact.value ? "=" + *fact.value : " unread");
    }
    out += "\n";
  }
  return out;
}

// TEXT as a JSON string.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < ' ') {
      std::array<char, 7> escape{};
      std::snprintf(escape.data(), escape.size(), "\\u%04x", c);
      out += escape.data();
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string json_of(const Verdict& verdict, const Run& run,
                    const std::optional<Run>& baseline,
                    const Settings& settings, const Context* context) {
  auto number_or_null = [](bool known, std::uint64_t value) {
    return known ? std::to_string(value) : std::string{"null"};
  };
  std::string out = "{\"calls\":[";
  for (std::size_t call = 0; call < kCalls; ++call) {
    const Line& line = run[call];
    const Judged& judged = verdict.calls[call];
    out += call > 0 ? "," : "";
    out += "{\"call\":" + json_string(call_name(kProbeFormats[call]));
    out += ",\"line\":" + std::string{line.present ? "true" : "false"};
    if (shows_result(kProbeFormats[call])) {
      out += ",\"pid\":" +
             number_or_null(line.present && line.error == 0, line.result);
    }
    out += ",\"errno\":" + number_or_null(line.present, line.error);
    const char* name = line.present && line.error != 0
                           ? strerrorname_np(static_cast<int>(line.error))
                           : nullptr;
    out += ",\"errno_name\":" +
           (name != nullptr ? json_string(name) : std::string{"null"});
    out += ",\"lsm_refusal\":";
    if (!line.present) {
      out += "null";
    } else {
      out += lsm_refusal(call, line) ? "true" : "false";
    }
    if (baseline) {
      out += ",\"baseline_errno\":" + std::to_string((*baseline)[call].error);
    }
    out += ",\"meaning\":" + json_string(judged.answer);
    out += ",\"want\":[";
    for (std::size_t i = 0; i < settings.want[call].size(); ++i) {
      out += (i > 0 ? "," : "") + std::to_string(settings.want[call][i]);
    }
    out += "],\"wanted\":" + std::string{judged.wanted ? "true" : "false"};
    out += ",\"refused_by\":";
    switch (judged.by) {
      case RefusedBy::kConfinement:
        out += "\"confinement\"";
        break;
      case RefusedBy::kKernel:
        out += "\"kernel\"";
        break;
      case RefusedBy::kUnknown:
        out += "null";
        break;
    }
    out += ",\"judgement\":" + json_string(judged.judgement) + "}";
  }
  out += "],\"status\":" +
         (settings.status ? std::to_string(*settings.status) : "null");
  out += ",\"wanted\":" + std::string{verdict.wanted ? "true" : "false"};
  out += ",\"summary\":" + json_string(verdict.summary);
  if (context != nullptr) {
    const std::optional<std::string> node = node_of(*context);
    out += ",\"node\":" + (node ? json_string(*node) : std::string{"null"});
    std::string unread;
    out += ",\"context\":{";
    for (const Fact& fact : context->facts) {
      out += (&fact == context->facts.data() ? "" : ",") +
             json_string(fact.name) + ":";
      if (!fact.value) {
        out += "null";
        unread += (unread.empty() ? "" : ",") + json_string(fact.name) + ":" +
                  json_string(fact.why);
      } else {
        out += fact.kind == Fact::Kind::kString ? json_string(*fact.value)
                                                : *fact.value;
      }
    }
    out += "},\"unread\":{" + unread + "}";
    out += ",\"stops\":" + std::to_string(context->stops);
  }
  return out + "}\n";
}

// TEXT as XML character data or an attribute's value. XML 1.0 has no way
// to write most control characters, and the input is not known to be
// UTF-8: both, and every byte past ASCII, are written as "?".
std::string xml_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
        out += "&#10;";
        break;
      default:
        out += c >= ' ' && c <= '~' ? c : '?';
    }
  }
  return out;
}

// One testsuite of one testcase per call, as the readers of JUnit's XML
// (GitLab's and Jenkins' test reports, Sonobuoy) take it: a call not as
// wanted is a failure, whose message is the verdict's line. A run that
// ended otherwise than with status 0 after all its lines fails a testcase
// "status" of its own.
std::string junit_of(const Verdict& verdict, const Settings& settings,
                     const std::string& lines, const Context* context) {
  const std::optional<std::string> node =
      context != nullptr ? node_of(*context) : std::nullopt;
  const std::string suite = node ? "confprobe on " + *node : "confprobe";
  const std::string classname = node ? "confprobe." + *node : "confprobe";
  struct Case {
    std::string name;
    std::optional<std::string> failure;
  };
  std::vector<Case> cases;
  for (std::size_t call = 0; call < kCalls; ++call) {
    const Judged& judged = verdict.calls[call];
    Case one{std::string{call_name(kProbeFormats[call])}, std::nullopt};
    if (!judged.wanted) {
      one.failure = judged.answer + ": " + judged.judgement;
    }
    cases.push_back(one);
  }
  // failed_after holds only where a status was given; the analyser cannot
  // see that.
  if (verdict.failed_after && settings.status) {
    cases.push_back({"status", "the run ended with status " +
                                   std::to_string(*settings.status) +
                                   " after its lines"});
  }
  std::size_t failures = 0;
  for (const Case& one : cases) {
    failures += one.failure ? 1 : 0;
  }
  const std::string counts = " tests=\"" + std::to_string(cases.size()) +
                             "\" failures=\"" + std::to_string(failures) +
                             R"(" errors="0")";
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites name=\"confprobe\"" + counts + ">\n";
  out += "  <testsuite name=\"" + xml_text(suite) + "\"" + counts +
         " skipped=\"0\"";
  if (node) {
    out += " hostname=\"" + xml_text(*node) + "\"";
  }
  out += ">\n";
  if (context != nullptr) {
    out += "    <properties>\n";
    for (const Fact& fact : context->facts) {
      out += "      <property name=\"" + xml_text(fact.name) + "\" value=\"" +
             xml_text(fact.value ? *fact.value : "unread: " + fact.why) +
             "\"/>\n";
    }
    out += "    </properties>\n";
  }
  for (const Case& one : cases) {
    out += "    <testcase classname=\"" + xml_text(classname) + "\" name=\"" +
           xml_text(one.name) + "\"";
    if (!one.failure) {
      out += "/>\n";
      continue;
    }
    out += ">\n      <failure type=\"not as wanted\" message=\"" +
           xml_text(*one.failure) + "\"/>\n    </testcase>\n";
  }
  out += "    <system-out>" + xml_text(lines) + "</system-out>\n";
  return out + "  </testsuite>\n</testsuites>\n";
}

// TEXT as a label's value in Prometheus' text format.
std::string label_value(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The run as metrics in Prometheus' text format, as node_exporter's
// textfile collector reads them: per call, the error number (no sample
// where the call has no line) and whether it is as wanted; per run,
// whether all is as wanted and the exit status. Each is labelled by the
// node where the run knows it.
std::string prometheus_of(const Verdict& verdict, const Run& run,
                          const Settings& settings, const Context* context) {
  const std::optional<std::string> node =
      context != nullptr ? node_of(*context) : std::nullopt;
  const std::string by_node = node ? "node=" + label_value(*node) : "";
  auto labels = [&](std::size_t call) {
    return "{" + by_node + (node ? "," : "") +
           "call=" + label_value(call_name(kProbeFormats[call])) + "}";
  };
  auto family = [](std::string_view name, std::string_view help) {
    return joined({"# HELP ", name, " ", help, "\n# TYPE ", name, " gauge\n"});
  };
  std::string out = family(
      "confprobe_errno",
      "The error number the call came back with; 0 where it went through.");
  for (std::size_t call = 0; call < kCalls; ++call) {
    if (run[call].present) {
      out += "confprobe_errno" + labels(call) + " " +
             std::to_string(run[call].error) + "\n";
    }
  }
  out += family("confprobe_line", "1 where the probe wrote the call's line.");
  for (std::size_t call = 0; call < kCalls; ++call) {
    out +=
        "confprobe_line" + labels(call) + (run[call].present ? " 1\n" : " 0\n");
  }
  out += family("confprobe_wanted", "1 where the call's answer is as wanted.");
  for (std::size_t call = 0; call < kCalls; ++call) {
    out += "confprobe_wanted" + labels(call) +
           (verdict.calls[call].wanted ? " 1\n" : " 0\n");
  }
  const std::string run_labels = node ? "{" + by_node + "}" : "";
  out += family("confprobe_run_wanted",
                "1 where every call is as wanted and the run ended well.");
  out +=
      "confprobe_run_wanted" + run_labels + (verdict.wanted ? " 1\n" : " 0\n");
  if (settings.status) {
    out += family("confprobe_exit_status",
                  "The probe's exit status; 128 + N for a death by signal N.");
    out += "confprobe_exit_status" + run_labels + " " +
           std::to_string(*settings.status) + "\n";
  }
  return out;
}

// ---- Options and input -----------------------------------------------------

// Says what is wrong on standard error; the caller exits 2.
int refuse(const std::string& why) {
  std::fprintf(stderr, "confprobe-verdict: %s\n", why.c_str());
  return kNotTheProbes;
}

// A decimal number from 0 to MAX, digits only.
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t max) {
  if (text.empty() || text.size() > 20) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' ||
        value > (max - static_cast<unsigned>(c - '0')) / 10) {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// ---- Reading the context ---------------------------------------------------

// Reads the small file at PATH whole into TEXT; returns why it could not.
std::optional<std::string> read_small(const char* path, std::string& text) {
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) {
    return std::string{path} + ": " + std::strerror(errno);
  }
  // One read, which stops short only at the end of the file or at an
  // error: the files read here are far smaller.
  text.assign(kMaxInput * 16, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), file));
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) {
    return std::string{path} + ": " + std::strerror(error);
  }
  return std::nullopt;
}

// The value of KEY in TEXT, /proc's status ("Seccomp:\t2"), or nothing.
std::optional<std::string> status_value(std::string_view text,
                                        std::string_view key) {
  while (!text.empty()) {
    std::string_view line = take_line(text);
    if (line.size() > key.size() && line.substr(0, key.size()) == key &&
        line[key.size()] == ':') {
      line.remove_prefix(key.size() + 1);
      while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) {
        line.remove_prefix(1);
      }
      return std::string{line};
    }
  }
  return std::nullopt;
}

// TEXT with what would not read well in a line or a label: bytes that are
// not printable ASCII become "?", and the line feeds and NULs at its end go.
std::string plain(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) {
    text.remove_suffix(1);
  }
  std::string out;
  for (const char c : text) {
    out += c >= ' ' && c <= '~' ? c : '?';
  }
  return out;
}

// What this process reads of the context that the probe, its child, starts
// in: the kernel, the node, and from /proc the seccomp mode and filters,
// NoNewPrivs, the effective capabilities, the security module's label and
// the user namespace's uid map; and the uid and gid it runs as. The probe
// inherits each of them (a capability set aside: a process that is not uid 0
// loses its effective capabilities at exec, unless they are ambient).
Context read_context() {
  Context context;
  auto fact = [&](std::string name, Fact::Kind kind,
                  std::optional<std::string> value, std::string why = {}) {
    context.facts.push_back(
        {std::move(name), kind, std::move(value), std::move(why)});
  };
  constexpr Fact::Kind kString = Fact::Kind::kString;
  constexpr Fact::Kind kNumber = Fact::Kind::kNumber;
  constexpr Fact::Kind kBool = Fact::Kind::kBool;

  utsname names{};
  if (uname(&names) == 0) {
    fact("kernel", kString, plain(names.release));
    fact("machine", kString, plain(names.machine));
  } else {
    const std::string why = std::string{"uname: "} + std::strerror(errno);
    fact("kernel", kString, std::nullopt, why);
    fact("machine", kString, std::nullopt, why);
    names.nodename[0] = '\0';
  }
  // A pod learns its node's name from the Downward API; elsewhere the host
  // name is the node's.
  const char* node_name = std::getenv("NODE_NAME");
  if (node_name != nullptr && *node_name != '\0') {
    fact("node", kString, plain(node_name));
    fact("node_from", kString, "NODE_NAME");
  } else if (names.nodename[0] != '\0') {
    fact("node", kString, plain(names.nodename));
    fact("node_from", kString, "hostname");
  } else {
    fact("node", kString, std::nullopt, "no NODE_NAME, and no host name");
    fact("node_from", kString, std::nullopt, "no NODE_NAME, and no host name");
  }

  std::string status;
  const std::optional<std::string> unreadable =
      read_small("/proc/self/status", status);
  // KEY of /proc/self/status as NAME, through READ, which says what the
  // value means, or nothing where it is not one that it knows.
  auto from_status =
      [&](const char* name, Fact::Kind kind, const char* key,
          std::optional<std::string> (*read)(const std::string&)) {
        if (unreadable) {
          fact(name, kind, std::nullopt, *unreadable);
          return;
        }
        const std::optional<std::string> value = status_value(status, key);
        if (!value) {
          fact(name, kind, std::nullopt,
               std::string{"/proc/self/status has no "} + key +
                   " line (an older kernel, or one built without it)");
          return;
        }
        const std::optional<std::string> meant = read(*value);
        fact(name, kind, meant,
             meant ? "" : std::string{key} + " is " + quoted(*value));
      };
  from_status("seccomp", kString, "Seccomp",
              [](const std::string& value) -> std::optional<std::string> {
                if (value == "0") return "disabled";
                if (value == "1") return "strict";
                if (value == "2") return "filter";
                return std::nullopt;
              });
  from_status("seccomp_filters", kNumber, "Seccomp_filters",
              [](const std::string& value) -> std::optional<std::string> {
                if (!decimal(value, UINT32_MAX)) return std::nullopt;
                return value;
              });
  from_status("no_new_privs", kBool, "NoNewPrivs",
              [](const std::string& value) -> std::optional<std::string> {
                if (value == "0") return "false";
                if (value == "1") return "true";
                return std::nullopt;
              });
  from_status(
      "cap_eff", kString, "CapEff",
      [](const std::string& value) -> std::optional<std::string> {
        if (value.empty() || value.size() > 16 ||
            value.find_first_not_of("0123456789abcdef") != std::string::npos) {
          return std::nullopt;
        }
        return value;
      });

  std::string label;
  if (std::optional<std::string> why =
          read_small("/proc/self/attr/current", label)) {
    fact("lsm_label", kString, std::nullopt,
         *why + " (no security module that labels processes)");
  } else {
    fact("lsm_label", kString, plain(label));
  }

  // The user namespace's uid map, "INSIDE OUTSIDE COUNT" a line; whether
  // uid 0 here is another uid in the namespace above.
  std::string map;
  if (std::optional<std::string> why = read_small("/proc/self/uid_map", map)) {
    fact("uid_map", kString, std::nullopt, *why);
    fact("uid0_maps_to", kNumber, std::nullopt, *why);
    fact("uid0_elsewhere", kBool, std::nullopt, *why);
  } else {
    std::string ranges;
    std::optional<std::uint64_t> root;
    std::string_view rest = map;
    while (!rest.empty()) {
      const std::string_view line = take_line(rest);
      std::vector<std::uint64_t> numbers;
      std::size_t at = 0;
      while (at < line.size()) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) break;
        const std::size_t stop = std::min(line.find(' ', at), line.size());
        if (std::optional<std::uint64_t> number =
                decimal(line.substr(at, stop - at), UINT32_MAX)) {
          numbers.push_back(*number);
        }
        at = stop;
      }
      if (numbers.size() != 3) continue;
      ranges += (ranges.empty() ? "" : ", ") + std::to_string(numbers[0]) +
                " " + std::to_string(numbers[1]) + " " +
                std::to_string(numbers[2]);
      if (numbers[0] == 0 && numbers[2] > 0) {
        root = numbers[1];
      }
    }
    fact("uid_map", kString, ranges);
    if (root) {
      fact("uid0_maps_to", kNumber, std::to_string(*root));
    } else {
      fact("uid0_maps_to", kNumber, std::nullopt,
           "uid 0 has no mapping in this user namespace");
    }
    fact("uid0_elsewhere", kBool, root && *root != 0 ? "true" : "false");
  }
  fact("uid", kNumber, std::to_string(geteuid()));
  fact("gid", kNumber, std::to_string(getegid()));
  fact("runner_pid", kNumber, std::to_string(getpid()));
  return context;
}

// The facts that only the probe's lines give: its pid, and whether it is
// the first process of its pid namespace.
void add_probe_facts(const Run& run, Context& context) {
  const Line& getpid_line = run.back();
  if (getpid_line.present && getpid_line.error == 0) {
    context.facts.push_back({"probe_pid", Fact::Kind::kNumber,
                             std::to_string(getpid_line.result), ""});
    context.facts.push_back({"probe_pid_1", Fact::Kind::kBool,
                             getpid_line.result == 1 ? "true" : "false", ""});
    return;
  }
  const std::string why =
      getpid_line.present ? "getpid was refused" : "no getpid line";
  context.facts.push_back(
      {"probe_pid", Fact::Kind::kNumber, std::nullopt, why});
  context.facts.push_back(
      {"probe_pid_1", Fact::Kind::kBool, std::nullopt, why});
}

// ---- Running the probe -----------------------------------------------------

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
  _exit(kNotTheProbes);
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

// Starts COMMAND (the probe and its arguments) as this process's child,
// with its standard output a pipe that this process reads, and waits for
// its end, letting it go on wherever it stops. The output read goes into
// OUTPUT (up to one byte past the most that the verdict takes), the way it
// ended into STATUS as a shell shows it (128 + N for a death by signal N),
// how often it stopped into STOPS. Returns what went wrong, or nothing.
std::optional<std::string> run_probe(const std::vector<char*>& command,
                                     std::string& output, int& status,
                                     unsigned& stops) {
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
    return "cannot run " + quoted(command[0]) + ": " + std::strerror(error);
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
        kill(pid, SIGKILL);
        return own_call_failed("poll", poll_error);
      }
      if (events == 0 && ended) {
        open = false;
      } else if (events > 0) {
        const ssize_t read_now = read(out[0], buffer.data(), buffer.size());
        if (read_now > 0) {
          if (output.size() <= kMaxInput) {
            output.append(buffer.data(), static_cast<std::size_t>(read_now));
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
      ++stops;
      if (std::optional<std::string> wrong = let_go(pid, WSTOPSIG(how))) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, __WALL) < 0 && errno == EINTR) {
        }
        return wrong;
      }
    } else if (WIFEXITED(how)) {
      ended = true;
      status = WEXITSTATUS(how);
    } else if (WIFSIGNALED(how)) {
      ended = true;
      status = 128 + WTERMSIG(how);
    }
  }
  close(out[0]);
  return std::nullopt;
}

// ---- Reading records -------------------------------------------------------

// A JSON value, as far as a record needs: whole numbers from 0 up are kept
// as such, other numbers only as numbers.
struct Json {
  enum class Kind : std::uint8_t {
    kNull,
    kBool,
    kNumber,
    kString,
    kArray,
    kObject
  };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::optional<std::uint64_t> whole;
  std::string text;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;
};

// OBJECT's member KEY, or nothing.
const Json* member(const Json& object, std::string_view key) {
  for (const auto& [name, value] : object.members) {
    if (name == key) {
      return &value;
    }
  }
  return nullptr;
}

// Reads one JSON text (RFC 8259) into a Json; nesting is limited, so that
// no input can exhaust the stack.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Returns what is wrong with the text, or nothing.
  std::optional<std::string> read(Json& value) {
    space();
    if (std::optional<std::string> wrong = any(value, 0)) {
      return wrong;
    }
    space();
    if (at_ != text_.size()) {
      return wrong_at("text after the value");
    }
    return std::nullopt;
  }

 private:
  static constexpr int kDeepest = 32;

  [[nodiscard]] std::string wrong_at(std::string_view what) const {
    return joined({what, " at byte ", std::to_string(at_ + 1)});
  }
  void space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                  text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) == w) {
      at_ += w.size();
      return true;
    }
    return false;
  }

  std::optional<std::string> any(Json& value, int depth) {
    if (depth > kDeepest) {
      return wrong_at("nesting deeper than " + std::to_string(kDeepest));
    }
    if (at_ == text_.size()) {
      return wrong_at("no value");
    }
    const char c = text_[at_];
    if (c == '{' || c == '[') {
      return nested(value, depth);
    }
    if (c == '"') {
      value.kind = Json::Kind::kString;
      return string(value.text);
    }
    if (word("true") || word("false")) {
      value.kind = Json::Kind::kBool;
      value.boolean = c == 't';
      return std::nullopt;
    }
    if (word("null")) {
      value.kind = Json::Kind::kNull;
      return std::nullopt;
    }
    return number(value);
  }

  std::optional<std::string> nested(Json& value, int depth) {
    const bool object = text_[at_++] == '{';
    value.kind = object ? Json::Kind::kObject : Json::Kind::kArray;
    const char close = object ? '}' : ']';
    space();
    if (take(close)) {
      return std::nullopt;
    }
    for (;;) {
      space();
      Json item;
      if (object) {
        std::string key;
        if (at_ == text_.size() || text_[at_] != '"') {
          return wrong_at("no member name");
        }
        if (std::optional<std::string> wrong = string(key)) {
          return wrong;
        }
        space();
        if (!take(':')) {
          return wrong_at("no colon");
        }
        space();
        if (std::optional<std::string> wrong = any(item, depth + 1)) {
          return wrong;
        }
        value.members.emplace_back(std::move(key), std::move(item));
      } else {
        if (std::optional<std::string> wrong = any(item, depth + 1)) {
          return wrong;
        }
        value.items.push_back(std::move(item));
      }
      space();
      if (take(close)) {
        return std::nullopt;
      }
      if (!take(',')) {
        return wrong_at(object ? "neither , nor }" : "neither , nor ]");
      }
    }
  }

  // Appends code point CODE to OUT in UTF-8.
  static void utf8(std::uint32_t code, std::string& out) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::optional<std::uint32_t> hex4() {
    if (text_.size() - at_ < 4) {
      return std::nullopt;
    }
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      int digit = -1;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      }
      if (digit < 0) {
        return std::nullopt;
      }
      code = code * 16 + static_cast<std::uint32_t>(digit);
    }
    return code;
  }

  std::optional<std::string> string(std::string& out) {
    ++at_;  // the opening quote
    for (;;) {
      if (at_ == text_.size()) {
        return wrong_at("a string without its end");
      }
      const char c = text_[at_++];
      if (c == '"') {
        return std::nullopt;
      }
      if (static_cast<unsigned char>(c) < ' ') {
        return wrong_at("a control character in a string");
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ == text_.size()) {
        return wrong_at("a string without its end");
      }
      const char escaped = text_[at_++];
      constexpr std::string_view kFrom = "\"\\/bfnrt";
      constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
      if (const std::size_t i = kFrom.find(escaped);
          i != std::string_view::npos) {
        out += kTo[i];
        continue;
      }
      if (escaped != 'u') {
        return wrong_at("an unknown escape");
      }
      std::optional<std::uint32_t> code = hex4();
      if (!code) {
        return wrong_at("a \\u escape without four hex digits");
      }
      // A pair of surrogates is one code point; one alone is none.
      if (*code >= 0xD800 && *code < 0xDC00 && word("\\u")) {
        const std::optional<std::uint32_t> low = hex4();
        if (!low) {
          return wrong_at("a \\u escape without four hex digits");
        }
        code = *low >= 0xDC00 && *low < 0xE000
                   ? 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00)
                   : 0xFFFD;
      } else if (*code >= 0xD800 && *code < 0xE000) {
        code = 0xFFFD;
      }
      utf8(*code, out);
    }
  }

  std::optional<std::string> number(Json& value) {
    const std::size_t start = at_;
    take('-');
    const std::size_t digits = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      ++at_;
    }
    if (at_ == digits || (text_[digits] == '0' && at_ - digits > 1)) {
      at_ = start;
      return wrong_at("no value");
    }
    const std::string_view integral = text_.substr(digits, at_ - digits);
    bool whole = text_[start] != '-';
    if (take('.')) {
      whole = false;
      const std::size_t fraction = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
        ++at_;
      }
      if (at_ == fraction) {
        return wrong_at("a number without digits after its point");
      }
    }
    if (take('e') || take('E')) {
      whole = false;
      if (!take('+')) {
        take('-');
      }
      const std::size_t exponent = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
        ++at_;
      }
      if (at_ == exponent) {
        return wrong_at("a number without digits in its exponent");
      }
    }
    value.kind = Json::Kind::kNumber;
    if (whole) {
      value.whole = decimal(integral, UINT64_MAX);
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// What a run answered, as the summary compares runs: each call's error
// number, or "none" where it has no line; getpid's pid, which differs from
// run to run, is not part of it.
using Answers = std::vector<std::string>;

Answers answers_of(const Run& run) {
  Answers answers;
  for (const Line& line : run) {
    answers.push_back(line.present ? std::to_string(line.error) : "none");
  }
  return answers;
}

// "bpf=1 keyctl=1 ptrace=0 getpid=0"; with OTHER, only the calls where
// the two differ.
std::string answers_text(const Answers& answers,
                         const Answers* other = nullptr) {
  std::string out;
  for (std::size_t call = 0; call < kCalls; ++call) {
    if (other == nullptr || (*other)[call] != answers[call]) {
      out += (out.empty() ? "" : " ") +
             std::string{call_name(kProbeFormats[call])} + "=" + answers[call];
    }
  }
  return out;
}

// One record as the summary reads it: where it was, the node it names,
// what its run answered and whether it was as wanted; or, for a line that
// is no run's record (a node that gave none, as job-every-node.sh writes
// it, or text that is not a record), why not.
struct Record {
  std::string where;  // FILE:LINE
  std::optional<std::string> node;
  Answers answers;
  bool wanted = false;
  std::optional<std::string> broken;
};

// Reads TEXT, one line of a JSON Lines stream, as a record.
Record record_of(std::string where, std::string_view text) {
  Record record{std::move(where), std::nullopt, {}, false, std::nullopt};
  Json json;
  if (std::optional<std::string> wrong = JsonReader(text).read(json)) {
    record.broken = "not JSON: " + *wrong;
    return record;
  }
  if (json.kind != Json::Kind::kObject) {
    record.broken = "not a JSON object";
    return record;
  }
  const Json* node = member(json, "node");
  if (node != nullptr && node->kind == Json::Kind::kString) {
    record.node = node->text;
  }
  const Json* calls = member(json, "calls");
  if (calls == nullptr) {
    const Json* error = member(json, "error");
    record.broken = error != nullptr && error->kind == Json::Kind::kString
                        ? error->text
                        : "no \"calls\": not a record of confprobe-verdict's";
    return record;
  }
  if (calls->kind != Json::Kind::kArray || calls->items.size() != kCalls) {
    record.broken = "\"calls\" is not a list of " + std::to_string(kCalls);
    return record;
  }
  for (std::size_t call = 0; call < kCalls; ++call) {
    const Json& item = calls->items[call];
    const Json* name = member(item, "call");
    const Json* line = member(item, "line");
    const Json* error = member(item, "errno");
    const std::string_view wanted_name = call_name(kProbeFormats[call]);
    if (name == nullptr || name->kind != Json::Kind::kString ||
        name->text != wanted_name || line == nullptr ||
        line->kind != Json::Kind::kBool || error == nullptr) {
      record.broken = joined(
          {"\"calls\"[", std::to_string(call), "] is not ", wanted_name, "'s"});
      return record;
    }
    if (!line->boolean) {
      record.answers.emplace_back("none");
    } else if (error->whole && *error->whole <= kMaxErrno) {
      record.answers.push_back(std::to_string(*error->whole));
    } else {
      record.broken = joined({wanted_name, "'s errno is no error number"});
      return record;
    }
  }
  const Json* wanted = member(json, "wanted");
  if (wanted == nullptr || wanted->kind != Json::Kind::kBool) {
    record.broken = "no \"wanted\"";
    return record;
  }
  record.wanted = wanted->boolean;
  return record;
}

// Reads the lines of PATH ("-": standard input) as records, into RECORDS;
// returns what went wrong, or nothing.
std::optional<std::string> read_records(const std::string& path,
                                        std::vector<Record>& records) {
  const bool from_stdin = path == "-";
  const std::string name = from_stdin ? "standard input" : path;
  std::FILE* file = from_stdin ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return name + ": " + std::strerror(errno);
  }
  std::string line;
  std::size_t number = 0;
  int c = 0;
  bool failed = false;
  do {
    c = std::getc(file);
    if (c != EOF && c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    failed = c == EOF && std::ferror(file) != 0;
    ++number;
    if (line.find_first_not_of(" \t\r") != std::string::npos) {
      records.push_back(record_of(name + ":" + std::to_string(number), line));
    }
    line.clear();
  } while (c != EOF);
  const int error = errno;
  if (!from_stdin) {
    std::fclose(file);
  }
  if (failed) {
    return name + ": " + std::strerror(error);
  }
  return std::nullopt;
}

// The summary of RECORDS: which nodes answer otherwise than most nodes, or
// than BASELINE where it is given, which gave no record, and which gave
// more than one. Its exit status is the worst record's: 2 where one is no
// run's record, 1 where one is not as wanted, else 0.
int summarize(const std::vector<Record>& records,
              const std::optional<Answers>& baseline) {
  std::string out;
  std::map<std::string, std::size_t> per_node;
  std::map<Answers, std::vector<std::string>> groups;
  int worst = kAsWanted;
  std::vector<std::string> worst_nodes;
  // What the records say is shown as printable ASCII: a name from a
  // record reaches a terminal.
  auto named_by = [](const Record& record) {
    return plain(record.node ? *record.node : record.where);
  };
  auto worse = [&](int exit, const Record& record) {
    if (exit > worst) {
      worst = exit;
      worst_nodes.clear();
    }
    if (exit == worst && exit != kAsWanted) {
      worst_nodes.push_back(named_by(record));
    }
  };
  std::size_t runs = 0;
  for (const Record& record : records) {
    if (record.node) {
      ++per_node[*record.node];
    }
    if (record.broken) {
      worse(kNotTheProbes, record);
      continue;
    }
    ++runs;
    groups[record.answers].push_back(named_by(record));
    worse(record.wanted ? kAsWanted : kNotAsWanted, record);
  }
  out += "summary: " + std::to_string(records.size()) + " records from " +
         std::to_string(per_node.size()) + " nodes\n";
  // What the others are compared with: the baseline, or the answers of
  // more nodes than any other answers'.
  std::optional<Answers> usual = baseline;
  std::string usual_words = "the baseline answers";
  if (baseline) {
    out += "the baseline answers: " + answers_text(*baseline) + "\n";
  } else if (!groups.empty()) {
    std::size_t most = 0;
    std::size_t tied = 0;
    const Answers* most_answers = &groups.begin()->first;
    for (const auto& [answers, nodes] : groups) {
      if (nodes.size() > most) {
        most = nodes.size();
        tied = 0;
        most_answers = &answers;
      }
      tied += nodes.size() == most ? 1 : 0;
    }
    if (tied > 1) {
      out += "no one answer is most nodes':\n";
      for (const auto& [answers, nodes] : groups) {
        out += "  " + answers_text(answers) + ": " + listed(nodes) + "\n";
      }
    } else {
      usual = *most_answers;
      usual_words = "most answer";
      out += "most (" + std::to_string(most) + " of " + std::to_string(runs) +
             ") answer: " + answers_text(*most_answers) + "\n";
    }
  }
  if (usual) {
    for (const Record& record : records) {
      if (!record.broken && record.answers != *usual) {
        out += "differs: " + named_by(record) + " answers " +
               answers_text(record.answers, &*usual) + " where " + usual_words +
               " " + answers_text(*usual, &record.answers) + "\n";
      }
    }
  }
  for (const Record& record : records) {
    if (record.broken) {
      out += "no record: " + named_by(record) + ": " + plain(*record.broken) +
             "\n";
    }
  }
  for (const auto& [node, count] : per_node) {
    if (count > 1) {
      out += "more than one record: " + plain(node) + " (" +
             std::to_string(count) + ")\n";
    }
  }
  if (records.empty()) {
    worst = kNotTheProbes;
    out += "no record at all\n";
  }
  static constexpr std::array<std::string_view, 3> kWorst{
      "as wanted", "NOT as wanted", "no verdict"};
  out += joined({"worst: ", kWorst[static_cast<std::size_t>(worst)], " (exit ",
                 std::to_string(worst), ")"});
  out += worst_nodes.empty() ? "\n" : ": " + listed(worst_nodes) + "\n";
  if (std::fputs(out.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
    return refuse(std::string{"standard output: "} + std::strerror(errno));
  }
  return worst;
}

// An error given by number (from 0 to the largest) or by the name errno(3)
// gives it (EPERM), with the names some errors also go by.
std::optional<std::uint64_t> error_number(std::string_view text) {
  if (text.empty() || text.front() != 'E') {
    return decimal(text, kMaxErrno);
  }
  constexpr std::array<std::pair<std::string_view, int>, 3> kAliases{{
      {"EWOULDBLOCK", EWOULDBLOCK},
      {"EDEADLOCK", EDEADLOCK},
      {"ENOTSUP", ENOTSUP},
  }};
  for (const auto& [alias, error] : kAliases) {
    if (text == alias) {
      return static_cast<std::uint64_t>(error);
    }
  }
  for (int error = 1; error <= static_cast<int>(kMaxErrno); ++error) {
    const char* name = strerrorname_np(error);
    if (name != nullptr && text == name) {
      return static_cast<std::uint64_t>(error);
    }
  }
  return std::nullopt;
}

// --want CALL=E[,E...]: the errors accepted for one call.
std::optional<std::string> parse_want(std::string_view text,
                                      Settings& settings) {
  const std::size_t equals = text.find('=');
  const std::string_view name = text.substr(0, equals);
  std::size_t call = 0;
  while (call < kCalls && call_name(kProbeFormats[call]) != name) {
    ++call;
  }
  if (equals == std::string_view::npos || call == kCalls) {
    return "--want takes CALL=E[,E...], CALL one of " +
           listed(call_names(), " or ") + ": " + quoted(text);
  }
  std::vector<std::uint64_t> accepted;
  std::string_view list = text.substr(equals + 1);
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    const std::optional<std::uint64_t> error = error_number(item);
    if (!error && !item.empty() && item.front() == 'E') {
      return "--want " + std::string{name} + "=: no error is named " +
             quoted(item) + " (errno(3) names them: EPERM, EACCES, ...)";
    }
    if (!error) {
      return "--want " + std::string{name} +
             "= takes error numbers from 0 to " + std::to_string(kMaxErrno) +
             " or their names (EPERM), parted by commas: " + quoted(text);
    }
    accepted.push_back(*error);
    if (comma == std::string_view::npos) {
      break;
    }
    list.remove_prefix(comma + 1);
  }
  settings.want[call] = accepted;
  return std::nullopt;
}

// Reads the options into SETTINGS; returns what is wrong with them, or
// nothing. --help and --version are answered here: DONE is then set.
std::optional<std::string> parse(int argc, char** argv, Settings& settings,
                                 bool& done) {
  settings.want.clear();
  for (const std::string_view format : kProbeFormats) {
    settings.want.push_back({shows_result(format) ? 0U : 1U});
  }
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::string_view> value;
    if (options && arg.substr(0, 2) == "--" && arg.size() > 2) {
      const std::size_t equals = arg.find('=');
      if (equals != std::string_view::npos) {
        value = arg.substr(equals + 1);
        arg = arg.substr(0, equals);
      }
    }
    const bool takes_value =
        options &&
        (arg == "--status" || arg == "--want" || arg == "--baseline" ||
         arg == "--format" || arg == "--results-dir" || arg == "--run");
    if (takes_value && !value) {
      if (i + 1 == argc) {
        return std::string{arg} + " needs a value";
      }
      value = argv[++i];
    } else if (!takes_value && value) {
      return std::string{arg} + " takes no value";
    }
    if (!options || arg == "-" || arg.substr(0, 1) != "-") {
      settings.inputs.emplace_back(arg);
    } else if (arg == "--run") {
      // The probe's command line is the rest of the arguments, whatever
      // they look like.
      // The value is the end of an argument of argv's own (--run=PROBE,
      // or the one after --run), so it ends with argv's NUL.
      settings.run.push_back(const_cast<char*>(value->data()));
      settings.run.insert(settings.run.end(), argv + i + 1, argv + argc);
      settings.run.push_back(nullptr);
      break;
    } else if (arg == "--") {
      options = false;
    } else if (arg == "--status") {
      const std::optional<std::uint64_t> status = decimal(*value, 255);
      if (!status) {
        return "--status takes the probe's exit status, 0 to 255: " +
               quoted(*value);
      }
      settings.status = static_cast<int>(*status);
    } else if (arg == "--want") {
      if (std::optional<std::string> wrong = parse_want(*value, settings)) {
        return wrong;
      }
    } else if (arg == "--baseline") {
      settings.baseline = std::string{*value};
    } else if (arg == "--json") {
      settings.format = Format::kJson;
    } else if (arg == "--format") {
      constexpr std::array<std::pair<std::string_view, Format>, 4> kFormats{{
          {"text", Format::kText},
          {"json", Format::kJson},
          {"junit", Format::kJunit},
          {"prometheus", Format::kPrometheus},
      }};
      const auto* found = std::find_if(
          kFormats.begin(), kFormats.end(),
          [&](const auto& format) { return format.first == *value; });
      if (found == kFormats.end()) {
        return "--format takes text, json, junit or prometheus: " +
               quoted(*value);
      }
      settings.format = found->second;
    } else if (arg == "--results-dir") {
      settings.results_dir = std::string{*value};
    } else if (arg == "--summary") {
      settings.summary = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      done = true;
    } else if (arg == "--version") {
      std::puts("confprobe-verdict " CONFPROBE_VERSION);
      done = true;
    } else {
      return "no option " + quoted(arg);
    }
  }
  // What goes together, and what does not.
  const bool run = !settings.run.empty();
  if (run && !settings.inputs.empty()) {
    return "--run reads the probe's lines from the probe it starts, not from " +
           settings.inputs.front();
  }
  if (run && settings.status) {
    return "--run takes the probe's status from the probe it starts; "
           "--status is for lines read from a file";
  }
  if (settings.results_dir && !run) {
    return "--results-dir goes with --run";
  }
  if (settings.summary &&
      (run || settings.status || settings.format != Format::kText)) {
    return "--summary reads records and prints text; it takes no --run, "
           "--status or --format";
  }
  if (!settings.summary && settings.inputs.size() > 1) {
    return "one input at most: " + settings.inputs[0] + " and " +
           settings.inputs[1] + " (--summary reads many)";
  }
  return std::nullopt;
}

// Why NAME, longer than LIMIT bytes, is not the probe's output.
std::string too_long(const std::string& name, std::size_t limit) {
  return name + " is longer than " + std::to_string(limit) +
         " bytes, which the probe's output never is";
}

// Reads PATH, or standard input where none, into TEXT, up to LIMIT bytes;
// returns what went wrong, or nothing.
std::optional<std::string> slurp(const std::optional<std::string>& path,
                                 std::string& text,
                                 std::size_t limit = kMaxInput) {
  const bool from_stdin = !path || *path == "-";
  const std::string name = from_stdin ? "standard input" : *path;
  std::FILE* file = from_stdin ? stdin : std::fopen(path->c_str(), "rb");
  if (file == nullptr) {
    return name + ": " + std::strerror(errno);
  }
  // Room for one byte past the most that is taken, to tell a longer input
  // apart; fread stops short only at the end of the input or at an error.
  std::string buffer(limit + 1, '\0');
  const std::size_t size = std::fread(buffer.data(), 1, buffer.size(), file);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  if (!from_stdin) {
    std::fclose(file);
  }
  if (failed) {
    return name + ": " + std::strerror(error);
  }
  if (size > limit) {
    return too_long(name, limit);
  }
  text.assign(buffer.data(), size);
  return std::nullopt;
}

// Writes OUT to FILE in DIR, then DIR/done naming it, as Sonobuoy's worker
// waits for a plugin's result: the result whole before the file that says
// it is there. Returns what went wrong, or nothing.
std::optional<std::string> write_results(const std::string& dir,
                                         const std::string& file,
                                         const std::string& out) {
  auto write_file = [](const std::string& path,
                       const std::string& text) -> std::optional<std::string> {
    std::FILE* stream = std::fopen(path.c_str(), "we");
    if (stream == nullptr) {
      return path + ": " + std::strerror(errno);
    }
    const bool written = std::fputs(text.c_str(), stream) != EOF;
    const int error = errno;
    if (std::fclose(stream) != 0 || !written) {
      return path + ": " + std::strerror(written ? errno : error);
    }
    return std::nullopt;
  };
  const std::string path = dir + "/" + file;
  if (std::optional<std::string> wrong = write_file(path, out)) {
    return wrong;
  }
  return write_file(dir + "/done", path);
}

// The baseline of --baseline: the probe's lines of a whole run, or, for
// --summary, a record too; returns what is wrong with it, or nothing.
std::optional<std::string> read_baseline(const std::string& path, bool records,
                                         Run& without,
                                         std::optional<Answers>& answers) {
  // A record is a line of JSON, longer than the probe's output may be.
  constexpr std::size_t kLongestRecord = std::size_t{64} * 1024;
  std::string text;
  if (std::optional<std::string> wrong =
          slurp(path, text, records ? kLongestRecord : kMaxInput)) {
    return "the baseline, " + *wrong;
  }
  const std::size_t first = text.find_first_not_of(" \t\n");
  if (records && first != std::string::npos && text[first] == '{') {
    const std::size_t end = text.find('\n', first);
    const Record record = record_of(
        path + ":1",
        std::string_view{text}.substr(
            first, end == std::string::npos ? std::string::npos : end - first));
    if (record.broken) {
      return "the baseline " + path + " is no record: " + *record.broken;
    }
    answers = record.answers;
    return std::nullopt;
  }
  if (text.size() > kMaxInput) {
    return too_long("the baseline " + path, kMaxInput);
  }
  if (std::optional<std::string> wrong = read_run(text, without)) {
    return "the baseline " + path + " is not the probe's output: " + *wrong;
  }
  for (std::size_t call = 0; call < kCalls; ++call) {
    if (!without[call].present) {
      return "the baseline " + path + " has no line for " +
             std::string{call_name(kProbeFormats[call])} +
             "; it must be a whole run, without the confinement";
    }
  }
  answers = answers_of(without);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  bool done = false;
  if (std::optional<std::string> wrong = parse(argc, argv, settings, done)) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
    return refuse(*wrong);
  }
  if (done) {
    return std::fflush(stdout) == 0 ? kAsWanted : kNotTheProbes;
  }

  std::optional<Run> baseline;
  std::optional<Answers> baseline_answers;
  if (settings.baseline) {
    Run without;
    if (std::optional<std::string> wrong = read_baseline(
            *settings.baseline, settings.summary, without, baseline_answers)) {
      return refuse(*wrong);
    }
    if (!without.empty()) {
      baseline = without;
    }
  }

  if (settings.summary) {
    std::vector<Record> records;
    if (settings.inputs.empty()) {
      settings.inputs.emplace_back("-");
    }
    for (const std::string& input : settings.inputs) {
      if (std::optional<std::string> wrong = read_records(input, records)) {
        return refuse(*wrong);
      }
    }
    return summarize(records, baseline_answers);
  }

  std::string text;
  std::string name;
  std::optional<Context> context;
  if (!settings.run.empty()) {
    // The context first: what the probe starts in.
    context = read_context();
    int status = 0;
    if (std::optional<std::string> wrong =
            run_probe(settings.run, text, status, context->stops)) {
      return refuse(*wrong);
    }
    settings.status = status;
    name = "the output of " + quoted(settings.run.front());
    if (text.size() > kMaxInput) {
      return refuse(too_long(name, kMaxInput));
    }
  } else {
    const std::optional<std::string> input =
        settings.inputs.empty() ? std::nullopt
                                : std::optional{settings.inputs.front()};
    if (std::optional<std::string> wrong = slurp(input, text)) {
      return refuse(*wrong);
    }
    name = input && *input != "-" ? *input : "standard input";
  }
  Run run;
  if (std::optional<std::string> wrong = read_run(text, run)) {
    return refuse(name + " is not the probe's output: " + *wrong);
  }
  // No line at all is the probe's output only where the run is known to
  // have ended before its first: a kill at bpf, a tool that refused to
  // start it.
  bool any = false;
  for (const Line& line : run) {
    any = any || line.present;
  }
  if (!any && (!settings.status || *settings.status == 0)) {
    return refuse(name +
                  " holds no line of the probe's; where the run ended before "
                  "its first, --status says how it ended");
  }
  if (context) {
    add_probe_facts(run, *context);
  }

  const Verdict verdict = judge(run, baseline, settings);
  const Context* known = context ? &*context : nullptr;
  std::string out;
  std::string file;
  switch (settings.format) {
    case Format::kText:
      out = text_of(verdict, known);
      file = "confprobe.txt";
      break;
    case Format::kJson:
      out = json_of(verdict, run, baseline, settings, known);
      file = "confprobe.json";
      break;
    case Format::kJunit:
      out = junit_of(verdict, settings, text, known);
      file = "confprobe-junit.xml";
      break;
    case Format::kPrometheus:
      out = prometheus_of(verdict, run, settings, known);
      file = "confprobe.prom";
      break;
  }
  if (settings.results_dir) {
    if (std::optional<std::string> wrong =
            write_results(*settings.results_dir, file, out)) {
      return refuse(*wrong);
    }
  }
  // A verdict that did not get out is no verdict: exit 2, not 0.
  if (std::fputs(out.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
    return refuse(std::string{"standard output: "} + std::strerror(errno));
  }
  return verdict.wanted ? kAsWanted : kNotAsWanted;
}
