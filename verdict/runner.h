// SPDX-License-Identifier: Apache-2.0
// The runner: the probe as this program's child, its standard output a
// pipe read while it runs, and every stop of it let go on, so that no run
// leaves the probe stopped.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace verdict {

// What a run of the probe gave: its output (up to the bound on the
// probe's output), how it ended as a shell shows it (128 + N for a death by
// signal N), and how often it stopped and was let go on.
struct Ran {
  std::string output;
  int status = 0;
  bool signalled = false;
  unsigned stops = 0;
};

// Starts COMMAND (the probe and its arguments, ended by a null pointer) as
// this process's child and waits for its end, into RAN. Returns why there
// is no run to judge: the probe could not be started, this program's own
// calls were refused, or the probe wrote more than the probe ever does (it
// is then ended, with SIGKILL).
std::optional<std::string> run_probe(const std::vector<char*>& command,
                                     Ran& ran);

// Waits until SIGTERM, SIGINT or SIGHUP comes, taken as a message rather
// than a death: as a container's first process, which no signal ends by
// default, it is ended all the same.
void wait_to_be_ended();

}  // namespace verdict
