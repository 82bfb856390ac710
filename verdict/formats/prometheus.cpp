// SPDX-License-Identifier: Apache-2.0
// The verdict as metrics in Prometheus' text format, for node_exporter's
// textfile collector.
#include <optional>
#include <string>
#include <string_view>

#include "../text.h"
#include "format.h"

namespace verdict {

namespace {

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

// The node's label ("node=\"n1\""), or nothing.
std::string node_label(const Context* context) {
  const std::optional<std::string> node =
      context != nullptr ? node_of(*context) : std::nullopt;
  return node ? "node=" + label_value(*node) : "";
}

std::string family(std::string_view name, std::string_view help) {
  return joined({"# HELP ", name, " ", help, "\n# TYPE ", name, " gauge\n"});
}

constexpr std::string_view kRunWantedHelp =
    "1 where every call is as wanted, the run ended well and its context is "
    "as expected.";

}  // namespace

// Per call, the error number (no sample where the call has no line) and
// whether it is as wanted; per expectation of the context, whether it is
// met; per run, whether all is as wanted and the exit status. Each is
// labelled by the node where the run knows it.
std::string prometheus_of(const Report& report) {
  std::string by_node = node_label(report.context);
  if (report.abi) {
    by_node += (by_node.empty() ? "abi=" : ",abi=") + label_value(*report.abi);
  }
  auto labels = [&](std::size_t call) {
    return "{" + by_node + (by_node.empty() ? "" : ",") +
           "call=" + label_value(call_name(call)) + "}";
  };
  const Run& run = report.run;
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
           (report.verdict.calls[call].wanted ? " 1\n" : " 0\n");
  }
  const std::string run_labels = by_node.empty() ? "" : "{" + by_node + "}";
  if (!report.verdict.expected.empty()) {
    out += family("confprobe_expect_met",
                  "1 where the run's context is as the expectation says.");
    for (const Checked& one : report.verdict.expected) {
      out += "confprobe_expect_met{" + by_node + (by_node.empty() ? "" : ",") +
             "expect=" + label_value(one.expect) + "}" +
             (one.met ? " 1\n" : " 0\n");
    }
  }
  out += family("confprobe_run_wanted", kRunWantedHelp);
  out += "confprobe_run_wanted" + run_labels +
         (report.verdict.wanted ? " 1\n" : " 0\n");
  if (report.status) {
    out += family("confprobe_exit_status",
                  "The probe's exit status; 128 + N for a death by signal N.");
    out += "confprobe_exit_status" + run_labels + " " +
           std::to_string(*report.status) + "\n";
  }
  return out;
}

// A run that gave no verdict: the run not as wanted, and why in a comment,
// which the collector passes over.
std::string prometheus_failed(const Failure& failure) {
  const std::string by_node = node_label(failure.context);
  return joined({"# confprobe-verdict gave no verdict: ", failure.why, "\n",
                 family("confprobe_run_wanted", kRunWantedHelp),
                 "confprobe_run_wanted",
                 by_node.empty() ? "" : "{" + by_node + "}", " 0\n"});
}

}  // namespace verdict
