// SPDX-License-Identifier: Apache-2.0
// The summary of many records, one a node: which nodes answer otherwise
// than most nodes, or than a baseline, which gave no record, and which gave
// more than one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records.h"

namespace verdict {

struct Summary {
  std::string report;  // for standard output
  // The worst record's exit status: kNoVerdict where one is no run's
  // record (or there is none), kNotAsWanted where one is not as wanted.
  int worst = 0;
  // Where worst is kNoVerdict, why, for standard error.
  std::string why;
};

Summary summarize(const std::vector<Record>& records,
                  const std::optional<Answers>& baseline);

}  // namespace verdict
