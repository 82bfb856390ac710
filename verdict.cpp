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
// outside the confinement, on the probe's output.

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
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
    "[--baseline FILE] [--json] [FILE]\n";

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
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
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

struct Settings {
  std::optional<int> status;
  // The error numbers accepted for each call: EPERM for the refusal probes
  // and success for the control probe, unless --want says otherwise.
  std::vector<std::vector<std::uint64_t>> want;
  std::optional<std::string> baseline;
  bool json = false;
  std::optional<std::string> input;  // standard input where none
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
  const bool failed_after =
      lines == kCalls && settings.status && *settings.status != 0;
  verdict.wanted = not_wanted.empty() && !failed_after;
  if (verdict.wanted) {
    verdict.summary = "as wanted: " + listed(call_names());
    return verdict;
  }
  verdict.summary = "NOT as wanted: " + listed(not_wanted);
  if (failed_after) {
    verdict.summary += std::string{not_wanted.empty() ? "" : "; "} +
                       "the run ended with status " +
                       std::to_string(*settings.status) + " after its lines";
  }
  return verdict;
}

// ---- Output ----------------------------------------------------------------

std::string text_of(const Verdict& verdict) {
  std::string out;
  for (std::size_t call = 0; call < kCalls; ++call) {
    const Judged& judged = verdict.calls[call];
    out += std::string{call_name(kProbeFormats[call])} + ": " + judged.answer +
           ": " + judged.judgement + "\n";
  }
  return out + verdict.summary + "\n";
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
                    const Settings& settings) {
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
  out += ",\"summary\":" + json_string(verdict.summary) + "}\n";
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
    const bool takes_value = options && (arg == "--status" || arg == "--want" ||
                                         arg == "--baseline");
    if (takes_value && !value) {
      if (i + 1 == argc) {
        return std::string{arg} + " needs a value";
      }
      value = argv[++i];
    } else if (!takes_value && value) {
      return std::string{arg} + " takes no value";
    }
    if (!options || arg == "-" || arg.substr(0, 1) != "-") {
      if (settings.input) {
        return "one input at most: " + *settings.input + " and " +
               std::string{arg};
      }
      settings.input = std::string{arg};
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
      settings.json = true;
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
  return std::nullopt;
}

// Reads PATH, or standard input where none, into TEXT; returns what went
// wrong, or nothing.
std::optional<std::string> slurp(const std::optional<std::string>& path,
                                 std::string& text) {
  const bool from_stdin = !path || *path == "-";
  const std::string name = from_stdin ? "standard input" : *path;
  std::FILE* file = from_stdin ? stdin : std::fopen(path->c_str(), "rb");
  if (file == nullptr) {
    return name + ": " + std::strerror(errno);
  }
  // Room for one byte past the most that is taken, to tell a longer input
  // apart; fread stops short only at the end of the input or at an error.
  std::array<char, kMaxInput + 1> buffer{};
  const std::size_t size = std::fread(buffer.data(), 1, buffer.size(), file);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  if (!from_stdin) {
    std::fclose(file);
  }
  if (failed) {
    return name + ": " + std::strerror(error);
  }
  if (size > kMaxInput) {
    return name + " is longer than " + std::to_string(kMaxInput) +
           " bytes, which the probe's output never is";
  }
  text.assign(buffer.data(), size);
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
  if (settings.baseline) {
    std::string text;
    Run without;
    if (std::optional<std::string> wrong = slurp(settings.baseline, text)) {
      return refuse("the baseline, " + *wrong);
    }
    if (std::optional<std::string> wrong = read_run(text, without)) {
      return refuse("the baseline " + *settings.baseline +
                    " is not the probe's output: " + *wrong);
    }
    for (std::size_t call = 0; call < kCalls; ++call) {
      if (!without[call].present) {
        return refuse("the baseline " + *settings.baseline +
                      " has no line for " +
                      std::string{call_name(kProbeFormats[call])} +
                      "; it must be a whole run, without the confinement");
      }
    }
    baseline = without;
  }

  std::string text;
  Run run;
  if (std::optional<std::string> wrong = slurp(settings.input, text)) {
    return refuse(*wrong);
  }
  const std::string name = settings.input && *settings.input != "-"
                               ? *settings.input
                               : "standard input";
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

  const Verdict verdict = judge(run, baseline, settings);
  const std::string out = settings.json
                              ? json_of(verdict, run, baseline, settings)
                              : text_of(verdict);
  // A verdict that did not get out is no verdict: exit 2, not 0.
  if (std::fputs(out.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
    return refuse(std::string{"standard output: "} + std::strerror(errno));
  }
  return verdict.wanted ? kAsWanted : kNotAsWanted;
}
