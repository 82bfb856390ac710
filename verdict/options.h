// SPDX-License-Identifier: Apache-2.0
// The command line: what the verdict is asked to do, read into Settings,
// and the usage text, both from the table of formats.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expect.h"
#include "formats/format.h"
#include "judge.h"
#include "summary.h"

namespace verdict {

struct Settings {
  std::optional<int> status;
  // The error numbers accepted for each call: EPERM for the refusal probes
  // and success for the control probe, unless --want says otherwise.
  Want want = default_want();
  // --expect: what the run's context must be (a seccomp filter, NoNewPrivs,
  // no capabilities, ...), checked where the context is known.
  std::vector<Expectation> expect;
  std::optional<std::string> baseline;
  const Format* format = &formats().front();
  std::vector<std::string> inputs;  // standard input where none
  // --run: the probe's command line, ended by a null pointer, which this
  // program starts and whose output it reads.
  std::vector<char*> run;
  std::optional<std::string> results_dir;
  // --abi: the door into the kernel that lines read from a file came
  // through (--run reads it from the probe's ELF header).
  std::optional<std::string> abi;
  bool summary = false;
  // --hold: after the verdict, wait to be ended by a signal.
  bool hold = false;
  // --names: how many nodes each of the summary's lines names.
  std::size_t names = kNamedAtFirst;
  bool names_given = false;
  // What --help or --version asks to be printed, instead of a verdict.
  std::optional<std::string> answer;
};

std::string usage();

// --want CALL=E[,E...]: the errors accepted for one call, into WANT;
// returns what is wrong with TEXT, or nothing.
std::optional<std::string> parse_want(std::string_view text, Want& want);

// Reads the options into SETTINGS; returns what is wrong with them, or
// nothing.
std::optional<std::string> parse(int argc, char** argv, Settings& settings);

}  // namespace verdict
