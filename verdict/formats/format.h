// SPDX-License-Identifier: Apache-2.0
// The formats a verdict goes out in, behind one interface: each takes the
// one report of a run, or why there is none, and gives the text. The table
// of formats (table.cpp) is what the usage text, the option parser, main
// and --results-dir's file names read; a new format is one file here, its
// two functions below and one row there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../context.h"
#include "../judge.h"
#include "../lines.h"

namespace verdict {

// Everything a format may say of one run.
struct Report {
  const Run& run;
  std::optional<int> status;  // how the run ended, where known
  const Verdict& verdict;
  const Want& want;
  const std::optional<Run>& baseline;
  const Context* context;  // where the run was --run's
  std::string_view lines;  // the probe's output as read
  // The door into the kernel its calls came through (door.h), where known,
  // or why --run could not tell it.
  std::optional<std::string> abi;
  std::string abi_unread;
  // When the run was made (RFC 3339, UTC), where known: --run's, or the
  // record's that was judged again.
  std::optional<std::string> time;
};

// A run that gave no verdict (the probe could not start, or its output is
// not the probe's), as --results-dir still records it.
struct Failure {
  std::string_view why;
  const Context* context;           // where it was read
  std::optional<std::string> time;  // when the run was tried, where known
};

struct Format {
  std::string_view name;  // as --format takes it
  std::string_view file;  // its result in --results-dir
  std::string (*write)(const Report& report);
  std::string (*failed)(const Failure& failure);
};

// The formats, each defined by a file of its own here: a report, and a run
// that gave no verdict.
std::string text_of(const Report& report);
std::string text_failed(const Failure& failure);
std::string json_of(const Report& report);
std::string json_failed(const Failure& failure);
std::string junit_of(const Report& report);
std::string junit_failed(const Failure& failure);
std::string prometheus_of(const Report& report);
std::string prometheus_failed(const Failure& failure);

// Every format, the default (text) first.
const std::vector<Format>& formats();

// The format called NAME, or none.
const Format* format_named(std::string_view name);

// "text, json, junit or prometheus".
std::string format_names();

}  // namespace verdict
