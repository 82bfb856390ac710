// SPDX-License-Identifier: Apache-2.0
// The verdict as JUnit's XML, as GitLab's and Jenkins' test reports and
// Sonobuoy read it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../text.h"
#include "format.h"

namespace verdict {

namespace {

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

// One testcase: its name and, where it did not pass, its failure (not as
// wanted) or error (no verdict) and why.
struct Case {
  std::string name;
  std::optional<std::string> failure;
  std::optional<std::string> error;
};

// One testsuite of CASES, with the node as its host name and the context's
// facts as its properties where they are known, and LINES, the probe's
// output, as its standard output.
std::string suite_of(const std::vector<Case>& cases, const Context* context,
                     std::string_view lines,
                     const std::optional<std::string>& abi = std::nullopt) {
  const std::optional<std::string> node =
      context != nullptr ? node_of(*context) : std::nullopt;
  const std::string suite = node ? "confprobe on " + *node : "confprobe";
  const std::string classname = node ? "confprobe." + *node : "confprobe";
  std::size_t failures = 0;
  std::size_t errors = 0;
  for (const Case& one : cases) {
    failures += one.failure ? 1 : 0;
    errors += one.error ? 1 : 0;
  }
  const std::string counts = " tests=\"" + std::to_string(cases.size()) +
                             "\" failures=\"" + std::to_string(failures) +
                             "\" errors=\"" + std::to_string(errors) + "\"";
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites name=\"confprobe\"" + counts + ">\n";
  out += "  <testsuite name=\"" + xml_text(suite) + "\"" + counts +
         " skipped=\"0\"";
  if (node) {
    out += " hostname=\"" + xml_text(*node) + "\"";
  }
  out += ">\n";
  if (context != nullptr || abi) {
    out += "    <properties>\n";
  }
  if (abi) {
    out += R"(      <property name="abi" value=")" + xml_text(*abi) + "\"/>\n";
  }
  if (context != nullptr) {
    for (const Fact& fact : context->facts) {
      out += "      <property name=\"" + xml_text(fact.name) + "\" value=\"" +
             xml_text(fact.value ? *fact.value : "unread: " + fact.why) +
             "\"/>\n";
    }
  }
  if (context != nullptr || abi) {
    out += "    </properties>\n";
  }
  for (const Case& one : cases) {
    out += "    <testcase classname=\"" + xml_text(classname) + "\" name=\"" +
           xml_text(one.name) + "\"";
    if (one.failure) {
      out += ">\n      <failure type=\"not as wanted\" message=\"" +
             xml_text(*one.failure) + "\"/>\n    </testcase>\n";
    } else if (one.error) {
      out += ">\n      <error type=\"no verdict\" message=\"" +
             xml_text(*one.error) + "\"/>\n    </testcase>\n";
    } else {
      out += "/>\n";
    }
  }
  out += "    <system-out>" + xml_text(lines) + "</system-out>\n";
  return out + "  </testsuite>\n</testsuites>\n";
}

}  // namespace

// One testcase per call: a call not as wanted is a failure, whose message
// is the verdict's line; and one per expectation of the context. A run that
// ended otherwise than with status 0 after all its lines fails a testcase
// "status" of its own.
std::string junit_of(const Report& report) {
  std::vector<Case> cases;
  for (std::size_t call = 0; call < kCalls; ++call) {
    const Judged& judged = report.verdict.calls[call];
    Case one{std::string{call_name(call)}, std::nullopt, std::nullopt};
    if (!judged.wanted) {
      one.failure = judged.answer + ": " + judged.judgement;
    }
    cases.push_back(one);
  }
  // An expectation of the context is a testcase of its own.
  for (const Checked& one : report.verdict.expected) {
    Case each{"expect " + one.expect, std::nullopt, std::nullopt};
    if (!one.met) {
      each.failure = "NOT as expected: " + one.judgement;
    }
    cases.push_back(each);
  }
  // failed_after holds only where a status was given; the analyser cannot
  // see that.
  if (report.verdict.failed_after && report.status) {
    cases.push_back({"status",
                     "the run ended with status " +
                         std::to_string(*report.status) + " after its lines",
                     std::nullopt});
  }
  return suite_of(cases, report.context, report.lines, report.abi);
}

// A run that gave no verdict is one testcase "run" in error, saying why: a
// reader that waits for a result (Sonobuoy's worker) gets one, and counts
// the node as failed.
std::string junit_failed(const Failure& failure) {
  return suite_of({{"run", std::nullopt, std::string{failure.why}}},
                  failure.context, {});
}

}  // namespace verdict
