// SPDX-License-Identifier: Apache-2.0
// The baseline of --baseline: the probe's lines of a whole run without the
// confinement, on the same host as the same user; or, for --summary, a
// record too.
#pragma once

#include <optional>
#include <string>

#include "lines.h"
#include "records.h"

namespace verdict {

struct Baseline {
  std::optional<Run> run;  // where it was the probe's lines
  Answers answers;
};

// Reads the baseline at PATH, as lines alone or (RECORDS) as lines or a
// record, into BASELINE; returns what is wrong with it, or nothing.
std::optional<std::string> read_baseline(const std::string& path, bool records,
                                         Baseline& baseline);

}  // namespace verdict
