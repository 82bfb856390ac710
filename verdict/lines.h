// SPDX-License-Identifier: Apache-2.0
// The probe's lines: its calls, by the one definition of their lines that
// the probe and the tests print and read by (probe_lines.h, written at
// build time from tests/lib/rows.sh), and reading a run's output by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probe_lines.h"  // kProbeFormats, kFailedResult, kMaxErrno

namespace verdict {

constexpr std::size_t kCalls = kProbeFormats.size();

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

// The name of call number CALL, in the probe's order.
constexpr std::string_view call_name(std::size_t call) {
  return call_name(kProbeFormats[call]);
}

// The calls' names, in the probe's order.
std::vector<std::string> call_names();

// The control probe's line shows the call's result before its error number:
// two values where a refusal probe's line has one.
constexpr bool shows_result(std::size_t call) {
  const std::string_view format = kProbeFormats[call];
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

// Reads TEXT, the probe's output, into RUN. The lines must be the probe's,
// whole, in its order, each once and each value in range. A line may be
// missing: a run cut short lacks the last ones, and the probe drops a line
// whose write fails and goes on. A last line without its line feed is read
// as whole, as a shell's $(...) leaves it. Returns why TEXT is not the
// probe's output, or nothing.
std::optional<std::string> read_run(std::string_view text, Run& run);

// RUN as the probe wrote it: its lines, each with its line feed.
std::string lines_of(const Run& run);

// Whether RUN holds a line at all.
bool any_line(const Run& run);

}  // namespace verdict
