// SPDX-License-Identifier: Apache-2.0
// confprobe-verdict: reads the lines of a confprobe run and says, one line
// per call, what happened to the call and whether that is what was wanted,
// then sums it up; its exit status is 0 when every call is as wanted, 1 when
// one is not, and 2 when there is no verdict: the input is not the probe's
// output, the options are wrong, or the run could not be made. The probe
// itself judges nothing, so that it never needs more than its four calls;
// this is the comparison that a pipeline would otherwise write by hand,
// with the hard parts in one place: a kill that cuts the lines short, an
// answer that only says the call reached the kernel, and a refusal that is
// the kernel's own rather than the confinement's.
//
// Unlike the probe, this is an ordinary program with a C runtime: it runs
// outside the confinement, on the probe's output, or, with --run, inside
// it, as the probe's parent: it starts the probe, reads its lines, lets it
// go on wherever it stops as this program's tracee, and stamps the verdict
// with what the run's context was (kernel, node, seccomp, capabilities,
// security label, user namespace). Its records go out as JSON Lines, JUnit
// XML or a Prometheus textfile, and --summary reads many of them, one per
// node, and says which nodes answer otherwise than the others.
//
// Each concern is a room of its own beside this file, each including only
// those below it: text.h and io.h at the bottom; lines.h and errors.h;
// context.h, runner.h, json.h and records.h; baseline.h and judge.h;
// summary.h; formats/, one file a format behind format.h; options.h; and
// this, which puts them together.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "baseline.h"
#include "context.h"
#include "door.h"
#include "expect.h"
#include "formats/format.h"
#include "io.h"
#include "judge.h"
#include "lines.h"
#include "options.h"
#include "records.h"
#include "runner.h"
#include "summary.h"
#include "text.h"

namespace verdict {
namespace {

int summary_of(const Settings& settings,
               const std::optional<Answers>& baseline) {
  std::vector<std::string> inputs = settings.inputs;
  if (inputs.empty()) {
    inputs.emplace_back("-");
  }
  // The records are taken as they are read, and not kept.
  Fleet fleet(baseline,
              SummaryForm{settings.names, settings.format->name == "json"});
  auto each = [&](Record& record) {
    // Each record's context against the expectations given here, beside
    // those its run was given.
    if (!record.broken && !settings.expect.empty()) {
      for (const Checked& one :
           check(settings.expect, record.context ? &*record.context : nullptr,
                 "the record carries no context: its lines were read from a "
                 "file, not run by --run")) {
        // An expectation the run was given already is named once.
        std::string unmet = one.expect + " (" + one.judgement + ")";
        if (!one.met && std::find(record.unmet.begin(), record.unmet.end(),
                                  unmet) == record.unmet.end()) {
          record.unmet.push_back(std::move(unmet));
        }
        record.wanted = record.wanted && one.met;
      }
    }
    fleet.add(record);
  };
  for (const std::string& input : inputs) {
    if (std::optional<std::string> wrong =
            read_records(input, each, !settings.expect.empty())) {
      return refuse(*wrong);
    }
  }
  const Summary summary = fleet.finish();
  if (std::optional<std::string> wrong = write_out(summary.report)) {
    return refuse(*wrong);
  }
  return summary.worst == kNoVerdict ? refuse(summary.why) : summary.worst;
}

int verdict_of(const Settings& settings);

int verdict_main(int argc, char** argv) {
  Settings settings;
  if (std::optional<std::string> wrong = parse(argc, argv, settings)) {
    refuse(*wrong);
    const std::string text = usage();
    std::fputs(text.c_str(), stderr);
    return kNoVerdict;
  }
  if (settings.answer) {
    if (std::optional<std::string> wrong = write_out(*settings.answer)) {
      return refuse(*wrong);
    }
    return kAsWanted;
  }
  const int status = verdict_of(settings);
  // --hold: the verdict is out; a DaemonSet's or Sonobuoy's container
  // stays up until it is ended, so that no one restarts it.
  if (settings.hold) {
    wait_to_be_ended();
  }
  return status;
}

int verdict_of(const Settings& settings) {
  // A results folder that cannot take the result is refused before the
  // probe runs, not found out after.
  if (settings.results_dir) {
    if (std::optional<std::string> wrong =
            writable_folder(*settings.results_dir)) {
      return refuse("--results-dir " + *wrong);
    }
  }

  // From here on, a run with --results-dir leaves a result whatever
  // happens: where there is no verdict, the format's own form of why not,
  // so that what waits for it (Sonobuoy's worker) is not left waiting.
  std::optional<Context> context;
  std::optional<std::string> time;  // when the run was made, where known
  auto no_verdict = [&](const std::string& why) {
    if (settings.results_dir) {
      const Failure failure{why, context ? &*context : nullptr, time};
      if (std::optional<std::string> wrong =
              write_results(*settings.results_dir, settings.format->file,
                            settings.format->failed(failure))) {
        refuse(*wrong);
      }
    }
    return refuse(why);
  };

  Baseline baseline;
  if (settings.baseline) {
    if (std::optional<std::string> wrong =
            read_baseline(*settings.baseline, settings.summary, baseline)) {
      return no_verdict(*wrong);
    }
  }
  if (settings.summary) {
    return summary_of(settings, settings.baseline
                                    ? std::optional<Answers>{baseline.answers}
                                    : std::nullopt);
  }

  std::string text;
  std::string name;
  std::optional<int> status = settings.status;
  bool ended_by_itself = false;  // a run of --run's that no signal ended
  std::optional<std::string> abi = settings.abi;
  std::string abi_unread;
  bool from_record = false;
  if (!settings.run.empty()) {
    // The context first: what the probe starts in.
    context = read_context();
    time = time_now();
    std::string door;
    if (std::optional<std::string> why =
            door_of_program(settings.run.front(), door)) {
      abi_unread = *why;
    } else {
      abi = door;
    }
    Ran ran;
    if (std::optional<std::string> wrong = run_probe(settings.run, ran)) {
      return no_verdict(*wrong);
    }
    context->stops = ran.stops;
    status = ran.status;
    text = std::move(ran.output);
    name = "the output of " + in_quotes(settings.run.front());
    ended_by_itself = !ran.signalled;
  } else {
    const std::string input =
        settings.inputs.empty() ? "-" : settings.inputs.front();
    if (std::optional<std::string> wrong =
            read_bounded(input, text, kLongestRecord)) {
      return no_verdict(*wrong);
    }
    name = input_name(input);
    // A record of --format json's in place of the lines: its run judged
    // again, with the context it was run in where --run wrote it.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    from_record = first != std::string::npos && text[first] == '{';
    if (!from_record && text.size() > kMaxInput) {
      return no_verdict(too_long(name, kMaxInput));
    }
  }
  Run run;
  if (from_record) {
    Recorded recorded;
    if (std::optional<std::string> wrong = recorded_run(text, recorded)) {
      // A fleet's file of records, one a line, is the summary's to read.
      const std::string_view whole = text;
      const std::size_t start = whole.find_first_not_of(" \t\r\n");
      const std::size_t end = whole.find('\n', start);
      Recorded one;
      if (end != std::string_view::npos &&
          whole.find_first_not_of(" \t\r\n", end) != std::string_view::npos &&
          !recorded_run(whole.substr(start, end - start), one)) {
        return no_verdict(name +
                          " holds more than one record, one a line: a "
                          "verdict judges one run; --summary reads many");
      }
      return no_verdict(name + " is no record of a run: " + printable(*wrong));
    }
    if (settings.status || settings.abi) {
      return no_verdict(name +
                        " is a record, which says how its run ended and "
                        "through which door; --status and --abi are for "
                        "lines");
    }
    run = std::move(recorded.run);
    status = recorded.status;
    abi = std::move(recorded.abi);
    context = std::move(recorded.context);
    time = std::move(recorded.time);
    text = lines_of(run);
  } else if (std::optional<std::string> wrong = read_run(text, run)) {
    return no_verdict(name + " is not the probe's output: " + *wrong);
  }
  // No line at all is the probe's output only where the run is known to
  // have ended before its first: a kill at bpf, or, for lines from a file,
  // a tool that refused to start it. A program that --run started and that
  // ended by itself without a line is not the probe, or failed to become
  // it.
  if (!from_record && !any_line(run) && ended_by_itself) {
    return no_verdict(name +
                      " holds no line of the probe's, and it exited "
                      "with status " +
                      std::to_string(status.value_or(0)) +
                      ": it is not the probe, or it could not start it");
  }
  if (!from_record && !any_line(run) && (!status || *status == 0)) {
    return no_verdict(name +
                      " holds no line of the probe's; where the run ended "
                      "before its first, --status says how it ended");
  }
  if (context && !from_record) {
    add_probe_facts(run, *context);
  }

  Verdict verdict = judge(run, status, baseline.run, settings.want);
  add_expectations(
      check(settings.expect, context ? &*context : nullptr,
            from_record
                ? name + " carries no context: its lines were read from a "
                         "file, not run by --run"
                : "lines read from " + name +
                      " carry no context; give the record that --run wrote "
                      "(--format json) in their place"),
      verdict);
  const Report report{run,          status,
                      verdict,      settings.want,
                      baseline.run, context ? &*context : nullptr,
                      text,         abi,
                      abi_unread,   time};
  const std::string out = settings.format->write(report);
  if (settings.results_dir) {
    if (std::optional<std::string> wrong =
            write_results(*settings.results_dir, settings.format->file, out)) {
      return refuse(*wrong);
    }
  }
  // A verdict that did not get out is no verdict: exit 2, not 0.
  if (std::optional<std::string> wrong = write_out(out)) {
    return refuse(*wrong);
  }
  return verdict.wanted ? kAsWanted : kNotAsWanted;
}

}  // namespace
}  // namespace verdict

// No exception leaves the program: the rooms report what goes wrong as
// messages, and what is left (memory running out) ends it here, with a
// message of its own and no verdict.
int main(int argc, char** argv) {
  try {
    return verdict::verdict_main(argc, argv);
  } catch (const std::bad_alloc&) {
    return verdict::refuse("out of memory");
  } catch (const std::exception&) {
    return verdict::refuse("an internal fault (an exception nobody caught)");
  }
}
