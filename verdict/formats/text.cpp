// SPDX-License-Identifier: Apache-2.0
// The verdict as a person reads it: a line per call, what happened to it
// and whether that is as wanted, the run summed up, and with --run a line
// of the run's context.
#include "../text.h"

#include <string>

#include "format.h"

namespace verdict {

namespace {

// One line of what the run's context was, each fact as NAME=VALUE, or
// NAME unread where it could not be read.
std::string context_line(const Context& context) {
  std::string out = "context:";
  for (const Fact& fact : context.facts) {
    out += " " + fact.name + (fact.value ? "=" + *fact.value : " unread");
  }
  return out + "\n";
}

}  // namespace

std::string text_of(const Report& report) {
  std::string out;
  for (std::size_t call = 0; call < kCalls; ++call) {
    const Judged& judged = report.verdict.calls[call];
    out += joined(
        {call_name(call), ": ", judged.answer, ": ", judged.judgement, "\n"});
  }
  for (const Checked& one : report.verdict.expected) {
    out += joined(
        {"expect ", one.expect, ": ",
         one.met ? "as expected: " : "NOT as expected: ", one.judgement, "\n"});
  }
  out += report.verdict.summary + "\n";
  if (report.abi) {
    out += joined({"abi: ", *report.abi, "\n"});
  } else if (!report.abi_unread.empty()) {
    out += joined({"abi unread: ", report.abi_unread, "\n"});
  }
  if (report.context != nullptr) {
    out += context_line(*report.context);
  }
  return out;
}

std::string text_failed(const Failure& failure) {
  std::string out = joined({"no verdict: ", failure.why, "\n"});
  if (failure.context != nullptr) {
    out += context_line(*failure.context);
  }
  return out;
}

}  // namespace verdict
