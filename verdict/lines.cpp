// SPDX-License-Identifier: Apache-2.0
#include "lines.h"

#include <algorithm>
#include <cstdint>

#include "text.h"

namespace verdict {

// Turns the probe's text into a Run and back, both by kProbeFormats, so a format's change reaches
// reader and writer alike. A Run has one slot per call, in the probe's order. read_run tries the
// formats on each line through match and fills the slot of the one that fits; at the first fault
// it returns a message, and the Run may then be partly filled. lines_of writes the present slots
// out again.
std::vector<std::string> call_names() {
  std::vector<std::string> names;
  names.reserve(kCalls);
  for (std::size_t call = 0; call < kCalls; ++call) {
    names.emplace_back(call_name(call));
  }
  return names;
}

namespace {

enum class Match : std::uint8_t { kNo, kYes, kTooLarge };

// Reads LINE by FORMAT, each "%s" taking one number in unsigned decimal as
// the probe prints it: "0", or digits with no leading zero. kTooLarge: the
// line has the format's shape, but a number is past 2^64-1.
Match match(std::string_view format, std::string_view line,
            std::vector<std::uint64_t>& values) {
  // The caller hands in the same vector for each format it tries, and a failed try can leave
  // numbers behind.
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
      // Tested before the multiplication, which would wrap: after 1844674407370955161 a digit 5
      // still fits, a 6 does not. The loop goes on regardless, so that the rest of the line's
      // shape is still checked.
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

}  // namespace

std::optional<std::string> read_run(std::string_view text, Run& run) {
  run.assign(kCalls, Line{});
  std::size_t next = 0;  // the first call whose line may come next
  std::vector<std::uint64_t> values;
  for (int number = 1; !text.empty(); ++number) {
    const std::string_view line = take_line(text);
    const std::string at = "line " + std::to_string(number);
    // Ahead of the matching, where the stray byte would only make the line look like none of the
    // probe's.
    if (line.find('\r') != std::string_view::npos) {
      return at +
             " holds a carriage return; the probe ends its lines with a line "
             "feed alone (was its output taken through a terminal, as "
             "docker run -t does?)";
    }
    std::size_t call = 0;
    Match found = Match::kNo;
    // kTooLarge ends the search too, so that the fault named is the number and not the line's
    // shape.
    for (; call < kCalls; ++call) {
      found = match(kProbeFormats[call], line, values);
      if (found != Match::kNo) {
        break;
      }
    }
    if (found == Match::kNo) {
      return at +
             (line.empty() ? " is empty" : " is not one of the probe's: ") +
             (line.empty() ? std::string{} : in_quotes(line));
    }
    const std::string_view name = call_name(call);
    // Catches a repeated line as well as a late one. A jump forward passes, and the calls skipped
    // stay absent. NEXT is at least 1 here, so next - 1 names a call.
    if (call < next) {
      return joined({at, ", ", name, "'s, comes after ", call_name(next - 1),
                     "'s; the probe writes its lines in order, each once"});
    }
    if (found == Match::kTooLarge) {
      return at +
             " holds a number past 2^64-1, which no value of the probe's is";
    }
    Line& read = run[call];
    read.present = true;
    // The error number is the line's last value, so each format needs at least one "%s".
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

std::string lines_of(const Run& run) {
  std::string out;
  for (std::size_t call = 0; call < kCalls && call < run.size(); ++call) {
    if (!run[call].present) {
      continue;
    }
    std::string_view format = kProbeFormats[call];
    // Same order as read_run takes them: the result, where shown, then the error.
    std::vector<std::uint64_t> values{run[call].error};
    if (shows_result(call)) {
      values.insert(values.begin(), run[call].result);
    }
    for (const std::uint64_t value : values) {
      const std::size_t at = format.find("%s");
      out += std::string{format.substr(0, at)} + std::to_string(value);
      format.remove_prefix(at + 2);
    }
    out += std::string{format} + "\n";
  }
  return out;
}

bool any_line(const Run& run) {
  // False for an empty text's Run, which read_run accepts without a fault.
  return std::any_of(run.begin(), run.end(),
                     [](const Line& line) { return line.present; });
}

}  // namespace verdict
