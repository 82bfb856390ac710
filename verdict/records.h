// SPDX-License-Identifier: Apache-2.0
// Records: the JSON form of a verdict, one a line (JSON Lines), as
// --summary and a baseline read them back.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"
#include "lines.h"

namespace verdict {

// The version of the record's shape, in each record as "schema_version":
// a reader of version N reads every record of version N, whatever tool
// wrote it. A member is added, removed, renamed or given another type or
// meaning only with a new version.
constexpr unsigned kSchemaVersion = 1;

// What a run answered, as the summary compares runs: each call's error
// number, or "none" where it has no line; getpid's pid, which differs from
// run to run, is not part of it.
using Answers = std::vector<std::string>;

Answers answers_of(const Run& run);

// "bpf=1 keyctl=1 ptrace=0 getpid=0"; with OTHER, only the calls where
// the two differ.
std::string answers_text(const Answers& answers,
                         const Answers* other = nullptr);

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
  std::optional<std::string> abi;  // the door its calls came through
  // The expectations of the context that the record says its run did not
  // meet, each with what was read: "seccomp=filter (seccomp is disabled,
  // want filter)".
  std::vector<std::string> unmet;
  // The context it was run in, where asked for and the record has one.
  std::optional<Context> context;
};

// Reads TEXT, one line of a JSON Lines stream, as a record; with
// WITH_CONTEXT, its context too.
Record record_of(std::string where, std::string_view text,
                 bool with_context = false);

// Reads the lines of PATH ("-": standard input) as records, giving each
// to EACH as it is read, each line up to kLongestRecord bytes (a longer
// one is no record, and says so); returns what went wrong, or nothing.
std::optional<std::string> read_records(
    const std::string& path, const std::function<void(Record&)>& each,
    bool with_context = false);

// A record read back as a run, to be judged again: its lines, how it
// ended, its door, and the context where --run wrote it.
struct Recorded {
  Run run;
  std::optional<int> status;
  std::optional<std::string> abi;
  std::optional<Context> context;
  std::optional<std::string> time;  // when the run was made
};

// Reads TEXT, one record, into RECORDED; returns why it is not a record
// of a run (a run that gave no verdict says its own why), or nothing.
std::optional<std::string> recorded_run(std::string_view text,
                                        Recorded& recorded);

}  // namespace verdict
